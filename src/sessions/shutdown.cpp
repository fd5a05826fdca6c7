#include "sessions/shutdown.hpp"

#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/console_lines.hpp"
#include "core/logging.hpp"
#include "sessions/session_handlers.hpp"

namespace corvane::sessions {
namespace {

// Hands a disconnect to every client, then waits for all of them at most the grace;
// clients still busy are left to the abort that follows.
boost::asio::awaitable<void> disconnect_all(MqttSessions& sessions,
                                            const std::vector<std::string>& brokers) {
  using namespace boost::asio::experimental::awaitable_operators;
  DeviceConnections& connections = sessions.connections();
  std::vector<Task<void>> disconnects;
  for (const std::string& broker : brokers) {
    const auto clients = connections.clients_by_broker.get(broker);
    if (!clients) continue;
    for (const auto& client : *clients) {
      if (!client) continue;
      disconnects.push_back(spawn(sessions.executor(), [client]() -> boost::asio::awaitable<void> {
        (void)co_await client->disconnect();  // a client whose loop is gone is no error
      }));
    }
  }
  Clock& clock = sessions.clock();
  const auto deadline = clock.now() + k_disconnect_grace;
  for (const Task<void>& task : disconnects) {
    if (task.is_finished()) continue;
    const auto left = deadline - clock.now();
    if (left <= Clock::Duration::zero()) break;
    (void)co_await (task.join() || clock.sleep_for(left));
  }
  for (const Task<void>& task : disconnects) task.abort();
}

// The devices connected now: the sessions that would record their disconnect are
// stopped before they get to it.
std::vector<std::string> connected_devices(DeviceConnections& connections) {
  std::vector<std::string> ids;
  connections.link_states.for_each([&](const std::string& id, const LinkState& state) {
    if (state.connected) ids.push_back(id);
  });
  return ids;
}

// Records each device as disconnected, so that the groups file does not call it connected
// at the next start. A write begun is waited for; none begins after the grace.
boost::asio::awaitable<void> record_disconnected(MqttSessions& sessions,
                                                 const std::vector<std::string>& ids) {
  Clock& clock = sessions.clock();
  const auto deadline = clock.now() + k_disconnect_record_grace;
  for (const std::string& id : ids) {
    if (clock.now() >= deadline) {
      log::warn(log::target::mqtt, "Shutdown grace over: {} not recorded as disconnected", id);
      continue;
    }
    co_await on_session_disconnected(sessions, id);
  }
}

}  // namespace

boost::asio::awaitable<void> on_main_window_closed(MqttSessions& sessions) {
  say("[SHUTDOWN] Main window closed \u2014 initiating graceful MQTT shutdown");
  sessions.begin_closing();
  co_await sessions.batching().stop_supervisor();
  co_await sessions.batching().stop_batch_worker();

  DeviceConnections& connections = sessions.connections();
  const std::vector<std::string> connected = connected_devices(connections);
  std::vector<std::string> brokers;
  connections.clients_by_broker.for_each(
      [&](const std::string& broker, const DeviceConnections::ClientList&) {
        brokers.push_back(broker);
      });
  // The sessions stay up until their clients have sent DISCONNECT: a session woken
  // earlier would end and take its connection with it.
  co_await disconnect_all(sessions, brokers);
  for (const std::string& broker : brokers) {
    if (auto notifier = connections.session_notifiers.remove(broker); notifier && *notifier) {
      (*notifier)->notify_one();
    }
  }
  connections.clients_by_broker.clear();
  {
    auto lock = co_await connections.connections_lock.lock();
    connections.event_loops.clear();
  }
  connections.link_states.clear();

  const BrokerTaskHooks& hooks = connections.task_hooks;
  if (hooks.abort_all_session_tasks) hooks.abort_all_session_tasks();
  // Aborted at once, and waited for: once the shutdown is complete nothing of a session
  // runs on to touch what the process then tears down.
  if (!co_await sessions.stop_session_tasks(k_session_stop_grace)) {
    log::warn(log::target::mqtt, "MQTT session tasks still running after the shutdown grace");
  }
  if (hooks.cancel_background_tasks) hooks.cancel_background_tasks();
  if (hooks.clear_supervision_tables) hooks.clear_supervision_tables();
  // Nothing of a session runs any more that could record the device otherwise.
  co_await record_disconnected(sessions, connected);
  say("[SHUTDOWN] Graceful MQTT shutdown complete");
}

}  // namespace corvane::sessions
