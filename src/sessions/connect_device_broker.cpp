#include "sessions/connect_device_broker.hpp"

#include <cstdio>

#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <nlohmann/json.hpp>

#include "core/slow_handlers.hpp"
#include "core/uuid.hpp"
#include "sessions/broker_options.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/device_session_loop.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/session_topics.hpp"
#include "sessions/value_queries.hpp"

namespace corvane::sessions {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

constexpr auto k_connect_guard = std::chrono::seconds(30);
constexpr std::uint16_t k_broker_port = 8883;
constexpr auto k_session_read_pacing = std::chrono::milliseconds(4);

bool blank(const std::optional<std::string>& text) {
  if (!text) return true;
  return text->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

Result<mqtt::MqttOptions> build_options(MqttSessions& sessions, const std::string& client_id,
                                        const std::string& host) {
  if (const auto& build = sessions.hooks().build_options) {
    return build(client_id, host, k_broker_port);
  }
  return process_broker_material().build_mqtt_options(client_id, host, k_broker_port);
}

// Attaches a device to the session that already serves its address.
awaitable<void> attach_to_session(MqttSessions& sessions, const records::Device& device) {
  DeviceConnections& connections = sessions.connections();
  const std::string& ip = device.ip_address;
  if (auto state = connections.link_states.get(device.id)) {
    if (state->connected) {
      ConnectionEvent event{device.id, device.name, true, std::nullopt,
                            connections.next_connection_seq()};
      emit_connection_event(sessions.events(), event, "device_connected");
    }
    co_return;
  }
  (void)connections.link_states.insert(device.id, new_link_state(connections, false));
  if (auto clients = connections.clients_by_broker.get(ip)) {
    const std::vector<std::string> owned = register_device_topics(connections, device.id);
    const std::vector<std::string> metadata(k_unit_metadata_topics.begin(),
                                            k_unit_metadata_topics.end());
    for (const auto& client : *clients) {
      if (!client) continue;
      (void)co_await client->subscribe_all(metadata);
      for (auto name : k_refresh_topics) {
        std::string topic(name);
        (void)co_await client->unsubscribe(topic);
        (void)co_await client->subscribe(topic);
      }
      (void)co_await client->subscribe_all(owned);
    }
  }
  if (auto queued = connections.queued_subscriptions.remove(device.id);
      queued && !queued->empty()) {
    if (auto clients = connections.clients_by_broker.get(ip)) {
      const std::vector<std::string> topics(queued->begin(), queued->end());
      for (const auto& client : *clients) {
        if (!client) continue;
        (void)co_await client->subscribe_all(topics);
      }
    }
  }
  const SharedSavedGroups groups = co_await sessions.load_groups();
  std::optional<std::string> peer;
  for (const std::string& id : sibling_ids(*groups, device)) {
    auto state = connections.link_states.get(id);
    if (state && state->connected) {
      peer = id;
      break;
    }
  }
  if (!peer) co_return;
  TopicValues& values = sessions.values();
  json updates = json::array();
  for (auto topic : k_refresh_topics) {
    const std::string t(topic);
    if (!values.queue_cached_snapshot({*peer, t}, {device.id, t})) continue;
    if (auto update = values.topic_revision_json({device.id, t}, true)) {
      updates.push_back(json::parse(update->dump()));
    }
  }
  if (!updates.empty()) {
    json batch = {{"batches", json::array({{{"deviceId", device.id}, {"updates", updates}}})},
                  {"critical", json::array()}};
    (void)sessions.events().emit("device_data_batch", host::Value(batch.dump()));
  }
  if (auto alarms = values.cached_value({*peer, std::string(k_topic_alarms)})) {
    json payload = {{"alarms", parse_active_alarms(*alarms)}, {"deviceId", device.id}};
    (void)sessions.events().emit("device_alarms_updated", host::Value(payload.dump()));
  }
  std::printf("[MQTT] Device %s is on active broker %s; waiting for readiness gate\n",
              device.id.c_str(), ip.c_str());
}

}  // namespace

bool has_usable_credentials(MqttSessions& sessions, const records::Device& device) {
  if (const auto& check = sessions.hooks().has_credentials) return check(device);
  return !blank(device.username) && device.password && !device.password->empty();
}

awaitable<Status> connect_device_broker(std::shared_ptr<MqttSessions> sessions,
                                        records::Device device, std::string broker) {
  DeviceConnections& connections = sessions->connections();
  SessionTables& tables = sessions->tables();
  if (!device.auth_mode) {
    const SharedSavedGroups groups = co_await sessions->load_groups();
    if (const records::Device* stored = groups->find_device(device.id)) {
      device.auth_mode = stored->auth_mode;
    }
  }
  if (!has_usable_credentials(*sessions, device)) {
    co_return Err(std::string("Device is missing credentials"));
  }
  if (records::uses_corvane_auth(device.auth_mode)) {
    if (const auto& recover = sessions->hooks().start_background_recovery) recover(device);
  }
  const std::string ip = device.ip_address;
  if (connections.clients_by_broker.contains(ip)) {
    co_await attach_to_session(*sessions, device);
    co_return Status{};
  }

  connections.session_notifiers.upsert_with(
      ip, [] { return std::make_shared<Notifier>(); }, [](auto&, bool) { return 0; });
  connections.link_states.upsert_with(
      device.id, [&] { return new_link_state(connections, false); }, [](auto&, bool) { return 0; });

  Clock& clock = connections.clock();
  const Clock::TimePoint now = clock.now();
  // One look-up and change of the guard, so two connects cannot both start a session.
  const bool duplicate = tables.connecting_ips.with_shard(ip, [&](auto& map) {
    auto it = map.find(ip);
    if (it != map.end()) {
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - it->second);
      if (age < k_connect_guard) return true;
      std::printf("[MQTT] Expiring stale CONNECTING_IPS guard for %s\n", ip.c_str());
      map.erase(it);
    }
    map.emplace(ip, now);
    return false;
  });
  if (duplicate) {
    std::printf("[MQTT] Connection already in progress for %s, skipping duplicate\n", ip.c_str());
    co_return Status{};
  }

  const std::string client_id = ip + "-" + new_uuid_v4();
  auto options = build_options(*sessions, client_id, broker);
  if (!options) {
    tables.connecting_ips.remove(ip);
    co_return Err(options.error());
  }
  // The client's keep-alive, deadlines and time stamps run on the sessions' clock.
  options->clock = &clock;
  // Values reach the pages four times a second: a few milliseconds between the reads of a
  // busy unit let each read bring many messages instead of one.
  options->read_pacing = k_session_read_pacing;
  std::printf("[MQTT] Connecting to broker: %s:%u (mTLS + .env credentials) for device: %s\n",
              broker.c_str(), k_broker_port, device.name.c_str());
  // The new session gets a notifier of its own: one still there without a client (waiting
  // out its back-off, say) holds the one kept above, finds it replaced and ends. It is
  // woken only once the new task is registered, so that it never ends before and leaves
  // the address without one.
  auto notifier = std::make_shared<Notifier>();
  const auto replaced = connections.session_notifiers.insert(ip, notifier);
  SessionStart start{std::move(*options), ip, broker, device, notifier};
  // The session runs on the network thread beside its client, so that a read's messages
  // are handled where they were read; its strand hands work on as continuations.
  auto task = tables.tasks.spawn(
      boost::asio::prefer(name_handlers(sessions->network_executor(), "MQTT session " + ip),
                          boost::asio::execution::relationship.continuation),
      [sessions, start = std::move(start)]() mutable -> awaitable<void> {
        co_await device_session_loop(sessions, std::move(start));
      });
  sessions->connection_tasks().register_connection_task(ip, std::move(task), notifier);
  if (replaced && *replaced) (*replaced)->notify_one();
  co_return Status{};
}

void teardown_broker_connection(const std::shared_ptr<MqttSessions>& sessions,
                                const std::string& broker_key, const std::string& reason) {
  // The stored event loop is dropped under the connections lock, so the teardown runs as
  // a task of the session group; the session task itself goes through the task hooks.
  (void)sessions->tables().tasks.spawn(
      sessions->executor(), [sessions, broker_key]() -> awaitable<void> {
        co_await tear_down_broker_session(sessions->connections(), broker_key);
      });
  if (const auto& auth = sessions->hooks().teardown_auth) auth(broker_key, reason);
}

void install_session_task_hooks(const std::shared_ptr<MqttSessions>& sessions) {
  std::weak_ptr<MqttSessions> weak = sessions;
  BrokerTaskHooks& hooks = sessions->connections().task_hooks;
  hooks.forget_broker_tasks = [weak](const std::string& broker_key) {
    auto s = weak.lock();
    if (!s) return;
    (void)s->connection_tasks().remove_and_abort(broker_key);
    s->tables().connecting_ips.remove(broker_key);
    s->connection_tasks().forget_supervision(broker_key);
  };
  hooks.abort_all_session_tasks = [weak] {
    if (auto s = weak.lock()) {
      s->connection_tasks().abort_all();
      s->tables().tasks.abort_all();
    }
  };
}

}  // namespace corvane::sessions
