/*
 * Wires the MQTT sessions into the host: shared objects in the context's state, service slots for
 * start and exit, and the area's commands. A command handler looks the sessions up by type when it
 * is called, reads its arguments, hands the work to the area's functions and turns the result into
 * a value or a command error. The slots run the start of batching and the shutdown as spawned
 * tasks, and the exit slot waits for the shutdown. Releasing a pop-out and forgetting a device
 * work directly on the DeviceConnections kept in the same state.
 */
#include "sessions/sessions_area.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "records/record.hpp"
#include "sessions/connect_device_broker.hpp"
#include "sessions/connect_tasks.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/network_availability.hpp"
#include "sessions/reconnect_commands.hpp"
#include "sessions/session_commands.hpp"
#include "sessions/shutdown.hpp"
#include "sessions/subscriptions.hpp"
#include "sessions/value_queries.hpp"

namespace corvane::sessions {
namespace {

using boost::asio::awaitable;
using host::CommandCall;
using host::CommandOutcome;

// How long the shell waits, at exit, for the shutdown to finish.
constexpr auto k_shutdown_wait = std::chrono::seconds(3);

// The groups store's shared copy of the saved groups, asked for on the blocking pool: the
// store reads and parses the file there when it changed, and the sessions' own thread only
// looks up the few devices it serves. The callable handed to run_blocking holds only a
// reference to the loader in this frame: g++ 12 may destroy a temporary of a co_await
// expression twice, which a copied loader with state (the groups store's holds a shared
// pointer) does not survive.
awaitable<GroupsLoad> load_saved_groups(host::AreaContext& context) {
  const auto load = context.services().load_saved_groups;
  // Without a loader the answer is an empty set of groups, not a null pointer, so callers can
  // dereference it and simply find no device.
  if (!load) co_return std::make_shared<const records::SavedGroups>();
  GroupsLoad loaded = co_await context.runtime().run_blocking([&load] { return load(); });
  co_return loaded;
}

// For the connect and reconnect functions, which take a shared pointer and so hold the sessions
// for as long as they need them. Throws when register_sessions_area has not yet put the sessions
// into the state.
std::shared_ptr<MqttSessions> shared_sessions(host::AreaContext& context) {
  auto sessions = context.state().find<MqttSessions>();
  if (!sessions) throw std::logic_error("the MQTT sessions are not registered");
  return sessions;
}

// The local shared pointer ends with this call, so the reference stays valid only because the
// context's state keeps its own owner. Use it where the state outlives the work.
MqttSessions& sessions_of(host::AreaContext& context) {
  auto sessions = context.state().find<MqttSessions>();
  if (!sessions) throw std::logic_error("the MQTT sessions are not registered");
  return *sessions;
}

// Success has no content of its own here: the caller gets null, and a failed status becomes a
// command error with its text.
CommandOutcome null_or_error(const Status& status) {
  if (!status) return host::command_error(status.error());
  return host::Value(nullptr);
}

// The arguments are read into named values before any co_await: g++ 12 may destroy a
// temporary of a co_await expression twice.
using OwnerAction = awaitable<Status> (*)(MqttSessions&, std::string, std::vector<std::string>,
                                          std::string);

// A command of one owner over some topics of one device: `deviceId`, `topics`, `owner`.
host::TaskHandler owner_command(OwnerAction action) {
  // The action is read from the closure when the coroutine body first runs, and an awaitable
  // starts only once it is awaited, so the handler object must still exist then.
  return [action](CommandCall& call) -> awaitable<CommandOutcome> {
    std::string device_id = call.args.text("deviceId");
    std::vector<std::string> topics = call.args.text_list("topics");
    std::string owner = call.args.text("owner");
    const Status done = co_await action(sessions_of(call.context), std::move(device_id),
                                        std::move(topics), std::move(owner));
    co_return null_or_error(done);
  };
}

void register_session_commands(host::CommandRegistry& registry) {
  registry.add_sync("get_network_tolerance_profile", [](CommandCall& call) -> CommandOutcome {
    return host::Value(sessions_of(call.context).tolerance().network_tolerance_profile_json());
  });
  registry.add_sync("set_network_tolerance_profile", [](CommandCall& call) -> CommandOutcome {
    // Text that does not parse is answered with the parser's error; otherwise the answer is the
    // profile as the parser returned it, not the caller's text.
    auto set = sessions_of(call.context)
                   .tolerance()
                   .parse_network_tolerance_profile(call.args.text("profile"));
    if (!set) return host::command_error(set.error());
    return host::Value(*set);
  });
  registry.add_task("refresh_device_metadata", [](CommandCall& call) -> awaitable<CommandOutcome> {
    std::string device_id = call.args.text("deviceId");
    const Status done =
        co_await refresh_device_metadata(sessions_of(call.context), std::move(device_id));
    co_return null_or_error(done);
  });
  registry.add_task("disconnect_device", [](CommandCall& call) -> awaitable<CommandOutcome> {
    std::string device_id = call.args.text("deviceId");
    // disconnect_device gives no status back, so the command answers null whenever it runs to its
    // end.
    co_await disconnect_device(sessions_of(call.context), std::move(device_id));
    co_return host::Value(nullptr);
  });
}

// The counterpart of null_or_error for actions that answer with a text: the text is moved out on
// success, and the error is passed on otherwise.
CommandOutcome text_or_error(Result<std::string> answer) {
  if (!answer) return host::command_error(answer.error());
  return host::Value(std::move(*answer));
}

// Connecting and reconnecting units: one, all, the failed ones.
void register_connect_commands(host::CommandRegistry& registry) {
  // `broker` and `port` must be present but choose nothing: every unit is connected at
  // its saved address on port 8883.
  registry.add_task("connect_all_devices", [](CommandCall& call) -> awaitable<CommandOutcome> {
    co_return null_or_error(co_await connect_all_devices(shared_sessions(call.context)));
  });
  registry.add_task(
      "restart_all_broker_connections", [](CommandCall& call) -> awaitable<CommandOutcome> {
        co_return text_or_error(co_await restart_all_connections(shared_sessions(call.context)));
      });
  registry.add_task("connect_device_command", [](CommandCall& call) -> awaitable<CommandOutcome> {
    // Both arguments are read into locals before the await, for the same reason as in
    // owner_command, and are then moved into the call.
    records::Device device = call.args.take_record<records::Device>("device");
    std::string broker = call.args.text("broker");
    const Status done = co_await connect_device_broker(shared_sessions(call.context),
                                                       std::move(device), std::move(broker));
    co_return null_or_error(done);
  });
  registry.add_task("reconnect_device", [](CommandCall& call) -> awaitable<CommandOutcome> {
    std::string device_id = call.args.text("deviceId");
    co_return null_or_error(
        co_await reconnect_device(shared_sessions(call.context), std::move(device_id)));
  });
  registry.add_task("reconnect_failed_devices", [](CommandCall& call) -> awaitable<CommandOutcome> {
    co_return text_or_error(co_await reconnect_failed_devices(shared_sessions(call.context)));
  });
}

void register_commands(host::CommandRegistry& registry) {
  register_session_commands(registry);
  register_connect_commands(registry);
  // Subscribe and unsubscribe have the same signature, so one adapter reads the arguments for
  // both. A new action fits here only if it matches OwnerAction exactly.
  registry.add_task("subscribe_device_topics", owner_command(subscribe_device_topics_or_queue));
  registry.add_task("unsubscribe_device_topics", owner_command(unsubscribe_device_topics));
  registry.add_task(
      "resubscribe_device_topics", [](CommandCall& call) -> awaitable<CommandOutcome> {
        // Runs to its end without suspending and only queues topics, so the null answer does not
        // mean that a broker has accepted them.
        resubscribe_device_topics(sessions_of(call.context), call.args.text("deviceId"));
        co_return host::Value(nullptr);
      });
  registry.add_task("subscribe_system_topics", [](CommandCall& call) -> awaitable<CommandOutcome> {
    std::vector<std::string> topics = call.args.text_list("topics");
    co_await subscribe_system_topics(sessions_of(call.context), std::move(topics));
    co_return host::Value(nullptr);
  });
  registry.add_task("refresh_device_alarms", [](CommandCall& call) -> awaitable<CommandOutcome> {
    const Status done = co_await refresh_device_alarms(sessions_of(call.context));
    co_return null_or_error(done);
  });
  registry.add_task("get_topic_values", [](CommandCall& call) -> awaitable<CommandOutcome> {
    std::string device_id = call.args.text("deviceId");
    std::vector<std::string> topics = call.args.text_list("topics");
    const auto pairs = co_await get_topic_values(sessions_of(call.context), std::move(device_id),
                                                 std::move(topics));
    // The pairs become an array of two-element arrays in the order they came: values v1 and v2 for
    // topics t1 and t2 give [[t1, v1], [t2, v2]], and no pairs give an empty array.
    host::Value answer = host::Value::array();
    for (const auto& [topic, value] : pairs) answer.push_back(host::Value::array({topic, value}));
    co_return answer;
  });
  registry.add_task("get_current_alarms", [](CommandCall& call) -> awaitable<CommandOutcome> {
    co_await get_current_alarms(sessions_of(call.context));
    co_return host::Value(nullptr);
  });
  registry.add_task("get_device_connection_states",
                    [](CommandCall& call) -> awaitable<CommandOutcome> {
                      co_return host::Value(
                          device_connection_states_text(sessions_of(call.context).connections()));
                    });
  registry.add_task("emit_all_device_connection_events",
                    [](CommandCall& call) -> awaitable<CommandOutcome> {
                      MqttSessions& sessions = sessions_of(call.context);
                      emit_all_device_connection_events(sessions.connections(), sessions.events());
                      co_return host::Value(nullptr);
                    });
}

}  // namespace

void register_sessions_area(host::AreaContext& context, host::CommandRegistry& registry) {
  // Connections already in the state are reused, since release_popout_topics and
  // forget_device_live_state look them up by type and must see the same tables as the sessions.
  auto connections = context.state().find<DeviceConnections>();
  if (!connections) {
    connections = DeviceConnections::create();
    context.state().manage(connections);
  }
  // The options keep a pointer to the context's events, and the group loader keeps a reference to
  // the context itself, so the context must outlive the sessions built from them.
  MqttSessions::Options options;
  options.connections = connections;
  options.events = &context.events();
  options.executor = context.runtime().executor();
  options.network_executor = context.runtime().network_executor();
  options.load_groups = [&context] { return load_saved_groups(context); };
  auto sessions = std::make_shared<MqttSessions>(std::move(options));
  context.state().manage(sessions);
  install_session_task_hooks(sessions);
  // The network monitor's flag, shared by type: whichever area comes first makes it.
  auto network = context.state().find<NetworkAvailability>();
  if (!network) {
    network = std::make_shared<NetworkAvailability>();
    context.state().manage(network);
  }
  // The hook captures the shared pointer by value, so the flag lives at least as long as the hook
  // and shows what any other holder sets.
  sessions->hooks().network_available = [network] { return network->available(); };

  host::ShellServices& services = context.services();
  // The slots hold weak pointers so that they do not keep the sessions alive; once the sessions
  // are gone, a slot does nothing. The task spawned here takes a strong pointer, which keeps them
  // alive while it works.
  services.start_mqtt_batching = [weak = std::weak_ptr(sessions)](host::AreaContext& app) {
    if (auto s = weak.lock()) {
      (void)spawn(app.runtime().executor(),
                  [s]() -> awaitable<void> { co_await s->batching().start_mqtt_batching(); });
    }
  };
  services.on_main_window_closed = [weak = std::weak_ptr(sessions)](host::AreaContext& app) {
    if (auto s = weak.lock()) {
      // The task handle is stored in the sessions so that finish_shutdown, called later, has
      // something to wait for.
      s->set_shutdown_task(spawn(app.runtime().executor(),
                                 [s]() -> awaitable<void> { co_await on_main_window_closed(*s); }));
    }
  };
  services.finish_shutdown = [weak = std::weak_ptr(sessions)] {
    // The result of the wait is ignored: after three seconds the exit goes on, whether or not the
    // shutdown has finished.
    if (auto s = weak.lock()) (void)s->wait_for_shutdown(k_shutdown_wait);
  };
  register_commands(registry);
}

// Releases the owner first and then works out which topics the broker may drop, using the same two
// steps as unsubscribe_device_topics. It changes no cached values and emits no event.
void release_popout_topics(host::AreaContext& context, const std::string& broker_key,
                           const std::string& device_id, const std::vector<std::string>& topics,
                           const std::string& owner, const std::vector<std::string>& sibling_ids) {
  auto connections = context.state().find<DeviceConnections>();
  if (!connections) return;
  const auto clients = connections->clients_by_broker.get(broker_key);
  if (!clients) return;  // no session for that broker: the owner sets stay as they are
  // Holds only the topics that lost their last owner. If the main view and the pop-out both hold
  // topic a and only the pop-out holds b, releasing the pop-out gives just b.
  const auto released = release_owner_topics(*connections, device_id, topics, owner);
  const auto sessions = context.state().find<MqttSessions>();
  // Stands in when there are no sessions: then only the session's fixed metadata topics are kept
  // from being unsubscribed.
  const SystemTopicSet no_system_topics;
  const auto ending = topics_to_unsubscribe(
      *connections, sessions ? sessions->system_topics() : no_system_topics, sibling_ids, released);
  for (const std::string& topic : ending) {
    // Each get() blocks this thread until the coroutine has run on the executor, so requests go
    // out one at a time. On one of the executor's own workers this could wait for a coroutine that
    // has no thread left to run on. An exception thrown in the coroutine comes out of get().
    for (const auto& client : *clients) {
      if (!client) continue;
      // Waits for the hand-over only; a client that has ended needs no unsubscribe.
      (void)boost::asio::co_spawn(context.runtime().executor(), client->unsubscribe(topic),
                                  boost::asio::use_future)
          .get();
    }
  }
}

void forget_device_live_state(host::AreaContext& context, const std::string& device_id) {
  // With no connections in the state there is nothing live to forget, and the call does nothing.
  if (auto connections = context.state().find<DeviceConnections>()) {
    forget_device(*connections, device_id);
  }
}

}  // namespace corvane::sessions
