#pragma once
// The bounded stop of one of the MQTT area's tasks: wait for it to end, then abort it.

#include <chrono>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/task.hpp"

namespace corvane::sessions {

inline constexpr Clock::Duration k_stop_grace = std::chrono::milliseconds(500);

// Waits up to 500 ms for `task` to end (a task that ended by an exception is logged as
// an error). A task still running then is logged ("did not stop cooperatively"),
// aborted and given another 500 ms; a task that ends with an exception, or does not
// end, is logged as an abort failure. Sends no stop request of its own; never fails.
// `label` only names the task in the log.
boost::asio::awaitable<void> stop_mqtt_client(Clock& clock, std::string_view label,
                                              Task<void> task);

}  // namespace corvane::sessions
