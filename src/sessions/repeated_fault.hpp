#pragma once
// A transient error ends a connection and the client connects again at once. When the
// next one ends it with the same cause, the broker is repeating itself and the client
// would only meet it again: the session ends the cycle and backs off instead. The cause
// is the kind of fault, not its details: acknowledgements of other packet ids, or two
// packets that cannot be read, are one cause each.

#include <optional>
#include <string>

#include "core/clock.hpp"
#include "mqtt/error.hpp"

namespace corvane::sessions {

// The cause of a connection error, as a short name ("packet decoding", "flush time-out").
std::string fault_cause(const mqtt::ConnectionError& error);

class RepeatedFaultWatch {
 public:
  // A cause met again later than this is a new fault, handled in the ordinary way.
  static constexpr Clock::Duration k_window = std::chrono::seconds(60);

  // Whether `error` has the cause of the transient error before it, within the window;
  // it becomes the one the next is compared with.
  bool repeats(const mqtt::ConnectionError& error, Clock::TimePoint now);

 private:
  struct Fault {
    std::string cause;
    Clock::TimePoint at;
  };
  std::optional<Fault> last_;
};

}  // namespace corvane::sessions
