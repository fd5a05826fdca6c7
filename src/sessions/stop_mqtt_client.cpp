/*
 * Ends a task in two bounded rounds, each a race between the task's join and a timer: the first
 * lets it finish by itself, the second follows the abort. At 500 ms a round, a task that does not
 * end holds the caller for about one second.
 */
#include "sessions/stop_mqtt_client.hpp"

#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/logging.hpp"

namespace corvane::sessions {
namespace {

// True when the task ended within the grace.
boost::asio::awaitable<bool> joined_within(Clock& clock, const Task<void>& task) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (task.is_finished()) co_return true;
  // The index tells which side of the race finished first: 0 is the join, 1 the timer.
  auto first = co_await (task.join() || clock.sleep_for(k_stop_grace));
  co_return first.index() == 0;
}

}  // namespace

boost::asio::awaitable<void> stop_mqtt_client(Clock& clock, std::string_view label,
                                              Task<void> task) {
  if (!task.valid()) co_return;
  // Copied before the first wait, so the log lines do not depend on the caller's characters
  // afterwards.
  const std::string name(label);
  if (co_await joined_within(clock, task)) {
    if (task.ended_by_exception()) {
      log::error(log::target::mqtt, "MQTT {} stopped with an error: {}", name,
                 task.exception_message());
    }
    co_return;
  }
  log::warn(log::target::mqtt, "MQTT {} did not stop cooperatively; aborting", name);
  task.abort();
  if (!co_await joined_within(clock, task)) {
    log::error(log::target::mqtt, "MQTT {} abort failed: {}", name,
               "the task did not end after the abort");
  } else if (task.ended_by_exception()) {
    log::error(log::target::mqtt, "MQTT {} abort failed: {}", name, task.exception_message());
  }
}

}  // namespace corvane::sessions
