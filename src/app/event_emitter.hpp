#pragma once
// The one emitter of events to every window and listener. A transport adds a sink
// per window (or socket) and removes it when that goes away.

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/ipc.hpp"
#include "core/result.hpp"
#include "host/events.hpp"

namespace corvane::app {

struct EventSpec;

class EventEmitter final : public host::Events {
 public:
  void add_sink(std::shared_ptr<EventSink> sink);
  void remove_sink(const EventSink* sink);

  // Sends `payload` to every sink. For events whose payload is JSON text, an object
  // given here is serialised to that text, keys in their order. Refuses (and sends
  // nothing) a name that is not a valid event name or not in the events table.
  // Delivery failures are dropped: an event with no window left to receive it is not
  // an error. Any thread.
  Status emit(std::string_view event, host::Value payload) override;
  // Each sink gets the share of its window's label (asked once per label).
  Status emit_shares(std::string_view event, const host::WindowShare& share) override;

  bool has_listeners() const override { return sink_count() > 0; }

  std::size_t sink_count() const;

 private:
  Result<const EventSpec*> checked(std::string_view event) const;
  std::vector<std::shared_ptr<EventSink>> targets() const;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventSink>> sinks_;
};

}  // namespace corvane::app
