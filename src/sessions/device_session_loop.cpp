#include "sessions/device_session_loop.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "core/channel.hpp"
#include "core/console_lines.hpp"
#include "core/interval.hpp"
#include "core/logging.hpp"
#include "core/task_group.hpp"
#include "sessions/audit_payload.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/login_record.hpp"
#include "sessions/mqtt_client_handle.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/reconnect_policy.hpp"
#include "sessions/session_handlers.hpp"
#include "sessions/session_side_tasks.hpp"
#include "sessions/session_topics.hpp"
#include "sessions/value_queries.hpp"

namespace corvane::sessions {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;
using namespace std::chrono_literals;
using PollResult = Result<mqtt::Event, mqtt::ConnectionError>;

constexpr std::size_t k_request_capacity = 2048;
constexpr std::size_t k_input_capacity = 256;
constexpr auto k_transient_pause = 100ms;
constexpr auto k_side_task_period = 2s;
constexpr auto k_credential_period = 5s;
constexpr auto k_legacy_check_spacing = 10s;
constexpr auto k_agent_check_spacing = 5s;
constexpr auto k_data_error_spacing = 10s;
constexpr std::uint32_t k_auth_retry_limit = 10;

// One item of the merged channel of a cycle.
struct SessionInput {
  enum class Source { broker, notified, check_tick, pulse_tick, credential_tick, verdict };
  Source source = Source::broker;
  std::optional<PollResult> broker;
  std::optional<AgentVerdict> verdict;
};

const std::array<std::string_view, 3> k_boot_topics = {k_topic_login, k_topic_version,
                                                       k_topic_app_id};

std::uint64_t whole_millis(Clock::Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Whole seconds since `then`, or none.
std::optional<std::chrono::seconds> whole_seconds_since(const std::optional<Clock::TimePoint>& then,
                                                        Clock::TimePoint now) {
  if (!then) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *then);
}

void emit_text(host::Events& events, std::string_view name, const json& payload) {
  (void)events.emit(name, host::Value(payload.dump()));
}

class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
 public:
  DeviceSession(std::shared_ptr<MqttSessions> sessions, SessionStart start)
      : sessions_(std::move(sessions)),
        connections_(sessions_->connections()),
        clock_(connections_.clock()),
        start_(std::move(start)),
        own_id_(start_.device.id),
        own_name_(start_.device.name) {
    records::Group own;
    own.devices.push_back(start_.device);
    known_groups_.groups.push_back(std::move(own));
  }

  awaitable<void> run();

 private:
  // ---- one connection cycle ----
  awaitable<bool> set_up_cycle();
  void subscribe_metadata_topics();
  void restore_subscriptions();
  std::optional<Clock::TimePoint> broker_deadline() const;
  awaitable<void> main_loop();
  awaitable<bool> on_input(SessionInput input);
  awaitable<bool> on_broker(PollResult result);
  awaitable<void> on_connack();
  awaitable<void> on_puback(const mqtt::Event& event);
  bool on_connection_error(const mqtt::ConnectionError& error);
  awaitable<bool> disconnect_and_decide();
  // Ends the cycle's coroutines, then the client's; done twice, the second does nothing.
  awaitable<void> stop_cycle();
  void exit_steps();

  // ---- the pulse, the watchdog and the silence rule ----
  void publish_pulse(bool periodic, bool initial);
  void pulse_failed(const std::string& error);
  awaitable<void> silence_rule();

  // ---- incoming publishes ----
  awaitable<void> handle_publish(const mqtt::Publish& publish);
  void notify_rejected(std::size_t bytes, const std::string& topic, const std::string& reason);
  // ---- the saved login and the boot metadata ----
  bool own_uses_agent() const { return records::uses_corvane_auth(start_.device.auth_mode); }
  void note_boot_topic(const std::string& topic);
  awaitable<void> saved_device_pass(const json& record, bool with_log);
  awaitable<void> refuse_device(const records::Device& device, const std::string& reason);
  awaitable<bool> on_credential_tick();
  awaitable<bool> legacy_periodic_check();
  void agent_periodic_check();
  awaitable<void> on_verdict(const AgentVerdict& verdict);
  awaitable<void> agent_rejected(const AgentVerdict& verdict);
  bool validate_agent_session_now();
  void boot_wait();
  awaitable<void> on_session_connected(const std::string& device_id, const std::string& name,
                                       std::uint32_t role);
  awaitable<void> on_session_disconnected(const std::string& device_id);
  bool store_value(const std::string& device_id, const std::string& topic,
                   const std::string& payload, bool retain);
  // A plain data value waits in its unit's run until the burst ends: the runs go into
  // the cache before the loop waits or handles anything but another publish.
  void stage_value(const std::string& device_id, const std::string& topic,
                   const std::string& payload, bool retain);
  void store_staged_values();
  void deliver_critical(const std::string& device_id, const std::string& topic);
  awaitable<std::vector<std::string>> metadata_targets(bool own_device_fallback);
  awaitable<void> record_metadata(const std::string& device_id,
                                  records::DeviceMetadataUpdate update);

  // ---- helpers ----
  // The saved groups, or why they are not known; a successful load also becomes the
  // session's known groups.
  awaitable<GroupsLoad> load_groups();
  // The devices saved at the unit's address; while the groups cannot be loaded or read,
  // those of the known groups: an unreadable file never reads as deleted devices.
  awaitable<std::vector<std::string>> devices_for_ip();
  void set_state(const std::string& device_id, bool connected, const std::string& message);
  void touch_link_activity(const std::string& device_id);
  bool is_connected(const std::string& device_id) const;
  void heartbeat() { sessions_->connection_tasks().refresh_loop_heartbeat(start_.ip_key); }
  ToleranceTimings timings() const { return sessions_->tolerance().tolerance_timings(); }

  // Side coroutines run on the session's strand, so they share its state without locks.
  template <class Work>
  void spawn_side(Work work) {
    cycle_tasks_->spawn(strand_, std::move(work));
  }

  std::shared_ptr<MqttSessions> sessions_;
  DeviceConnections& connections_;
  Clock& clock_;
  SessionStart start_;
  const std::string own_id_;
  const std::string own_name_;

  // Across cycles.
  std::uint32_t auth_error_count_ = 0;
  std::optional<std::string> previous_disconnect_reason_;
  std::optional<Clock::TimePoint> last_data_error_at_;

  asio::any_io_executor strand_;
  // Per cycle.
  std::optional<mqtt::MqttClient> client_;
  std::shared_ptr<mqtt::EventLoop> loop_;
  std::unique_ptr<TaskGroup> cycle_tasks_;
  std::shared_ptr<Channel<SessionInput>> inputs_;
  std::shared_ptr<Notifier> notifier_;
  std::optional<std::string> last_error_text_;
  bool no_reconnect_ = false;
  bool pub_ack_ready_ = false;
  BootReadiness boot_;
  Clock::TimePoint cycle_started_at_{};
  Clock::TimePoint last_incoming_at_{};
  bool connack_seen_ = false;
  std::optional<Clock::TimePoint> awaiting_since_;  // first pulse since the last packet
  std::shared_ptr<std::optional<Clock::TimePoint>> pending_ping_sent_;
  std::shared_ptr<std::vector<std::string>> session_devices_;  // replaced every 2 s
  std::map<std::string, std::uint32_t> validated_roles_;
  std::optional<std::string> unit_mac_;
  bool boot_metadata_complete_ = false;
  std::optional<Clock::TimePoint> last_credential_check_;
  bool credential_check_running_ = false;
  bool agent_devices_signed_out_ = false;
  bool agent_invalid_reported_ = false;
  std::optional<std::string> unit_software_version_;  // as last received
  std::optional<std::string> unit_app_id_;
  std::vector<std::pair<std::string, std::vector<ReceivedValue>>> staged_runs_;
  std::size_t staged_count_ = 0;
  // The groups as last read (at first the own device alone), across cycles.
  records::GroupsData known_groups_;
};

// ------------------------------------------------------------------------------------

awaitable<void> DeviceSession::run() {
  strand_ = co_await asio::this_coro::executor;
  // A frame destroyed without being resumed (its runtime going away) still tells the
  // cycle's coroutines to end.
  struct StopCycleOnExit {
    DeviceSession& session;
    ~StopCycleOnExit() {
      if (session.cycle_tasks_) {
        session.cycle_tasks_->cancel();
        session.cycle_tasks_->abort_all();
      }
    }
  } stop_cycle_on_exit{*this};
  sessions_->connection_tasks().on_connection_task_started(start_.ip_key);
  std::exception_ptr ended;
  try {
    for (;;) {
      if (!co_await set_up_cycle()) break;
      co_await main_loop();
      if (!co_await disconnect_and_decide()) break;
    }
  } catch (...) {
    ended = std::current_exception();
  }
  if (ended) {
    // Aborted (or failed): the task ends without its exit steps, but only once the
    // cycle's coroutines and the client's own have ended, since they use what the
    // task's owner may destroy as soon as the task has ended.
    co_await asio::this_coro::reset_cancellation_state();
    co_await stop_cycle();
    std::rethrow_exception(ended);
  }
  exit_steps();
}

awaitable<void> DeviceSession::stop_cycle() {
  if (cycle_tasks_) co_await cycle_tasks_->stop();
  if (loop_) co_await loop_->stop();
}

awaitable<GroupsLoad> DeviceSession::load_groups() {
  GroupsLoad loaded = co_await sessions_->load_groups_checked();
  if (loaded) known_groups_ = *loaded;
  co_return loaded;
}

awaitable<std::vector<std::string>> DeviceSession::devices_for_ip() {
  (void)co_await load_groups();
  std::vector<std::string> ids;
  for (const auto& group : known_groups_.groups) {
    for (const auto& device : group.devices) {
      if (device.ip_address == start_.unit_address) ids.push_back(device.id);
    }
  }
  co_return ids;
}

awaitable<bool> DeviceSession::set_up_cycle() {
  SessionTables& tables = sessions_->tables();
  auto [client, loop] =
      mqtt::make_client(sessions_->executor(), start_.options, k_request_capacity);
  client_ = client;
  loop_ = std::make_shared<mqtt::EventLoop>(std::move(loop));
  connections_.clients_by_broker.insert(
      start_.ip_key, DeviceConnections::ClientList{std::make_shared<MqttClientSender>(client)});
  {
    auto guard = co_await connections_.connections_lock.lock();
    connections_.event_loops[start_.ip_key] = loop_;
  }

  last_error_text_.reset();
  const std::pair<std::string_view, mqtt::QoS> metadata[] = {
      {k_topic_version, mqtt::QoS::at_most_once}, {k_topic_app_id, mqtt::QoS::at_most_once},
      {k_topic_ip, mqtt::QoS::at_least_once},     {k_topic_login, mqtt::QoS::at_most_once},
      {k_topic_alarms, mqtt::QoS::at_most_once},  {k_topic_nickname, mqtt::QoS::at_most_once}};
  for (const auto& [topic, qos] : metadata) {
    const Status done = client_->try_subscribe(std::string(topic), qos);
    if (done) continue;
    if (topic == k_topic_version || topic == k_topic_app_id) {
      std::printf("[MQTT] Failed to subscribe to version topic %s: %s\n", topic.data(),
                  done.error().c_str());
    } else if (topic == k_topic_ip || topic == k_topic_login) {
      last_error_text_ = fmt::format("Failed to subscribe to {}: {}", topic, done.error());
      std::printf("[MQTT] %s\n", last_error_text_->c_str());
    } else if (topic == k_topic_alarms) {
      std::printf("[MQTT] Failed to subscribe to alarm topic %s: %s\n", topic.data(),
                  done.error().c_str());
    } else {
      std::printf("[MQTT] Failed to subscribe to nickname topic %s: %s\n", topic.data(),
                  done.error().c_str());
    }
  }
  const std::vector<std::string> devices = co_await devices_for_ip();
  // Restore: queued topics, owned topics, system topics.
  for (const std::string& id : devices) {
    auto queued = connections_.queued_subscriptions.remove(id);
    if (!queued || queued->empty()) continue;
    std::printf("[MQTT] Restoring %zu queued subscriptions for device %s on broker %s\n",
                queued->size(), id.c_str(), start_.unit_address.c_str());
    for (const std::string& topic : *queued) {
      const Status done = client_->try_subscribe(topic, mqtt::QoS::at_most_once);
      if (!done) {
        std::printf("[MQTT] Failed to subscribe pending topic %s for %s: %s\n", topic.c_str(),
                    id.c_str(), done.error().c_str());
      }
    }
  }
  const std::set<std::string> device_set(devices.begin(), devices.end());
  std::vector<TopicKey> owned;
  connections_.topic_owners.for_each([&](const TopicKey& key, const std::set<std::string>& owners) {
    if (!owners.empty() && device_set.contains(key.device_id)) owned.push_back(key);
  });
  for (const TopicKey& key : owned) {
    connections_.active_topics.insert(key);
    const Status done = client_->try_subscribe(key.topic, mqtt::QoS::at_most_once);
    if (!done) {
      std::printf("[MQTT] Failed to restore subscription to %s: %s\n", key.topic.c_str(),
                  done.error().c_str());
    }
  }
  for (const std::string& topic : sessions_->system_topics().topics()) {
    const Status done = client_->try_subscribe(topic, mqtt::QoS::at_most_once);
    if (!done) {
      std::printf("[MQTT] Failed to restore system topic subscription %s: %s\n", topic.c_str(),
                  done.error().c_str());
    }
  }
  tables.connecting_ips.remove(start_.ip_key);

  // Per-cycle state.
  boot_ = {};
  pub_ack_ready_ = false;
  validated_roles_.clear();
  unit_mac_.reset();
  boot_metadata_complete_ = false;
  last_credential_check_.reset();
  credential_check_running_ = false;
  agent_devices_signed_out_ = false;
  agent_invalid_reported_ = false;
  unit_software_version_.reset();
  unit_app_id_.reset();
  cycle_started_at_ = clock_.now();
  last_incoming_at_ = cycle_started_at_;
  connack_seen_ = false;
  awaiting_since_.reset();
  pending_ping_sent_ = std::make_shared<std::optional<Clock::TimePoint>>();
  session_devices_ = std::make_shared<std::vector<std::string>>(devices);
  for (const std::string& id : devices) connections_.ping_failure_counts.insert(id, 0);

  auto stored_notifier = connections_.session_notifiers.get(start_.ip_key);
  notifier_ = stored_notifier ? *stored_notifier : std::make_shared<Notifier>();

  no_reconnect_ = false;
  {
    auto guard = co_await connections_.connections_lock.lock();
    auto it = connections_.event_loops.find(start_.ip_key);
    if (it == connections_.event_loops.end() || it->second != loop_) {
      std::printf("[MQTT] Connection for %s not found in state\n", start_.ip_key.c_str());
      co_return false;
    }
    connections_.event_loops.erase(it);
  }

  // The pumps of the merged channel and the side task, all in the cycle's group.
  cycle_tasks_ = std::make_unique<TaskGroup>();
  inputs_ = std::make_shared<Channel<SessionInput>>(k_input_capacity);
  auto inputs = inputs_;
  Clock* clock = &clock_;
  spawn_side([loop = loop_, inputs, clock]() -> awaitable<void> {
    for (;;) {
      SessionInput input;
      input.broker.emplace(co_await loop->poll());
      const bool failed = !*input.broker;
      if (!co_await inputs->send(std::move(input))) co_return;
      // A transient error keeps the client: it connects again at the next poll.
      if (failed) co_await clock->sleep_for(k_transient_pause);
    }
  });
  spawn_side([notifier = notifier_, inputs]() -> awaitable<void> {
    for (;;) {
      co_await notifier->notified();
      if (!co_await inputs->send(SessionInput{SessionInput::Source::notified, {}})) co_return;
    }
  });
  using Tick = std::pair<SessionInput::Source, Clock::Duration>;
  for (const auto& [source, period] :
       {Tick{SessionInput::Source::check_tick, 1s}, Tick{SessionInput::Source::pulse_tick, 1s},
        Tick{SessionInput::Source::credential_tick, k_credential_period}}) {
    spawn_side([inputs, source = source, period = period, clock]() -> awaitable<void> {
      IntervalTimer timer(*clock, period);
      for (;;) {
        (void)co_await timer.tick();
        // A tick that finds the channel full is dropped, never queued behind the broker.
        if (auto sent = inputs->try_send(SessionInput{source, {}});
            !sent && sent.error() == TrySendError::closed) {
          co_return;
        }
      }
    });
  }
  spawn_side([self = shared_from_this(), devices = session_devices_, clock]() -> awaitable<void> {
    IntervalTimer timer(*clock, k_side_task_period);
    for (;;) {
      (void)co_await timer.tick();
      *devices = co_await self->devices_for_ip();
    }
  });
  if (own_uses_agent() && !validate_agent_session_now()) {
    // Without a valid unit session the devices wait for recovery or a sign-in.
    say("[MQTT][AUTH] Session establishment for {} deferred to background recovery", own_id_);
  }
  co_return true;
}

// The broker wait is bounded while the session waits for the broker: before the
// CONNACK, and from the first pulse sent after the last incoming packet. Neither the
// 1 s timers, which end a wait every second, nor later pulses push it back.
std::optional<Clock::TimePoint> DeviceSession::broker_deadline() const {
  Clock::TimePoint since = last_incoming_at_;
  if (connack_seen_) {
    if (!awaiting_since_) return std::nullopt;
    since = *awaiting_since_;
  }
  return since + std::chrono::seconds(timings().connect_timeout_seconds);
}

awaitable<void> DeviceSession::main_loop() {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    heartbeat();
    std::optional<Result<SessionInput>> received;
    if (auto ready = inputs_->try_receive()) {
      received.emplace(std::move(*ready));
    } else {
      store_staged_values();  // the burst is over: its values go in before the wait
      if (const auto deadline = broker_deadline()) {
        auto next = co_await (inputs_->receive() || clock_.sleep_until(*deadline));
        if (next.index() == 0) received.emplace(std::move(std::get<0>(next)));
      } else {
        received.emplace(co_await inputs_->receive());
      }
    }
    if (!received) {
      // Nothing from the broker within the connect time-out.
      sessions_->tolerance().extend_degraded_window(120);
      if (on_connection_error(mqtt::ConnectionError::network_timeout())) co_return;
      last_incoming_at_ = clock_.now();
      continue;
    }
    if (!*received) co_return;  // the channel closed: nothing feeds the loop any more
    if (!co_await on_input(std::move(**received))) co_return;
  }
}

awaitable<bool> DeviceSession::on_input(SessionInput input) {
  const bool publish = input.source == SessionInput::Source::broker && *input.broker &&
                       (*input.broker)->incoming<mqtt::Publish>() != nullptr;
  if (!publish) store_staged_values();
  switch (input.source) {
    case SessionInput::Source::broker: co_return co_await on_broker(std::move(*input.broker));
    case SessionInput::Source::notified: co_return false;
    case SessionInput::Source::pulse_tick:
      if (!validated_roles_.empty()) {
        touch_link_activity(own_id_);
        publish_pulse(true, false);
      }
      co_return true;
    case SessionInput::Source::check_tick:
      if (!validated_roles_.empty()) co_await silence_rule();
      boot_wait();
      co_return true;
    case SessionInput::Source::credential_tick: co_return co_await on_credential_tick();
    case SessionInput::Source::verdict:
      credential_check_running_ = false;
      if (input.verdict) co_await on_verdict(*input.verdict);
      co_return true;
  }
  co_return true;
}

awaitable<bool> DeviceSession::on_broker(PollResult result) {
  if (!result) {
    // A transient error keeps the client, which connects anew: a new CONNACK is due.
    connack_seen_ = false;
    last_incoming_at_ = clock_.now();
    co_return !on_connection_error(result.error());
  }
  const mqtt::Event& event = *result;
  if (!event.is_incoming()) co_return true;
  last_incoming_at_ = clock_.now();
  awaiting_since_.reset();
  sessions_->connection_tasks().record_session_heartbeat(start_.ip_key);
  auth_error_count_ = 0;
  if (event.incoming<mqtt::ConnAck>()) {
    co_await on_connack();
  } else if (const auto* publish = event.incoming<mqtt::Publish>()) {
    co_await handle_publish(*publish);
  } else if (event.incoming<mqtt::PubAck>()) {
    co_await on_puback(event);
  } else if (event.incoming<mqtt::PingResp>()) {
    for (const std::string& id : *session_devices_) touch_link_activity(id);
  }
  co_return true;
}

awaitable<void> DeviceSession::on_connack() {
  connack_seen_ = true;
  previous_disconnect_reason_.reset();
  publish_pulse(false, true);
  const std::set<std::string> devices(session_devices_->begin(), session_devices_->end());
  std::vector<TopicKey> owned;
  connections_.topic_owners.for_each([&](const TopicKey& key, const std::set<std::string>& owners) {
    if (!owners.empty() && devices.contains(key.device_id)) owned.push_back(key);
  });
  std::vector<std::string> topics;
  for (const TopicKey& key : owned) {
    connections_.active_topics.insert(key);
    topics.push_back(key.topic);
  }
  if (!owned.empty()) reset_transient_topics(*sessions_, owned);
  for (std::string& topic : sessions_->system_topics().topics()) topics.push_back(std::move(topic));
  if (topics.empty()) co_return;
  // Subscribed while the loop goes on polling; a closed queue ends the list.
  spawn_side([client = *client_, topics = std::move(topics)]() mutable -> awaitable<void> {
    for (std::string& topic : topics) {
      const Status done = co_await client.subscribe(topic, mqtt::QoS::at_most_once);
      if (!done) {
        std::printf("[MQTT][ConnAck] resubscribe failed for '%s': %s\n", topic.c_str(),
                    done.error().c_str());
        co_return;
      }
    }
  });
}

bool DeviceSession::on_connection_error(const mqtt::ConnectionError& error) {
  switch (mqtt::error_class(error)) {
    case mqtt::ErrorClass::transient: return false;
    case mqtt::ErrorClass::fatal: {
      last_error_text_ = "MQTT fatal error: " + error.text;
      std::printf("[MQTT] Fatal connection error for %s: %s\n", own_id_.c_str(),
                  last_error_text_->c_str());
      for (const std::string& id : *session_devices_) set_state(id, false, "Fatal: " + error.text);
      return true;
    }
    case mqtt::ErrorClass::authentication: break;
  }
  last_error_text_ = "MQTT auth error: " + error.text;
  if (auth_error_count_ < std::numeric_limits<std::uint32_t>::max()) ++auth_error_count_;
  const bool had_success =
      sessions_->connection_tasks().session_heartbeat(start_.ip_key).has_value();
  const bool retry = auth_error_count_ < k_auth_retry_limit && had_success;
  no_reconnect_ = !retry;
  if (retry) {
    std::printf(
        "[MQTT] Auth error for %s after a prior successful connection: %s — retrying "
        "after backoff\n",
        own_id_.c_str(), last_error_text_->c_str());
  } else if (had_success) {
    std::printf(
        "[MQTT] Auth error for %s reached the %u-failure retry limit: %s — will NOT "
        "auto-reconnect\n",
        own_id_.c_str(), k_auth_retry_limit, last_error_text_->c_str());
  } else {
    std::printf(
        "[MQTT] Auth error for %s before any successful broker event: %s — will NOT "
        "auto-reconnect\n",
        own_id_.c_str(), last_error_text_->c_str());
  }
  for (const std::string& id : *session_devices_) set_state(id, false, "Authentication failed");
  if (!retry) {
    json payload = {{"broker", start_.unit_address},
                    {"deviceId", own_id_},
                    {"deviceName", own_name_},
                    {"error", *last_error_text_}};
    emit_text(sessions_->events(), "mqtt_auth_error", payload);
  }
  return true;
}

awaitable<bool> DeviceSession::disconnect_and_decide() {
  // Every coroutine of the cycle ends here, before any device is marked; nobody polls
  // any more, so the client's own coroutines end here too.
  co_await stop_cycle();
  inputs_.reset();
  heartbeat();
  const std::string reason = last_error_text_.value_or("unknown");
  std::printf("[MQTT] Disconnected from broker: %s (reason: %s)\n", start_.unit_address.c_str(),
              reason.c_str());
  if (previous_disconnect_reason_ != reason) {
    log::warn(log::target::app, "MQTT disconnected from broker {}: {}", start_.unit_address,
              reason);
    previous_disconnect_reason_ = reason;
  } else {
    log::debug(log::target::app, "MQTT disconnected from broker {}: {} (repeat)",
               start_.unit_address, reason);
  }
  bool no_devices_left = false;
  // Groups that cannot be loaded or read mark nobody and end nothing: the decision below
  // goes on with the devices the session knows.
  const GroupsLoad loaded = co_await load_groups();
  std::vector<std::string> at_address;
  for (const auto& group : loaded ? loaded->groups : std::vector<records::Group>{}) {
    for (const auto& device : group.devices) {
      if (device.ip_address != start_.unit_address) continue;
      at_address.push_back(device.id);
      // A device whose live state was dropped (disconnected by the user) stays dropped.
      if (!connections_.link_states.contains(device.id)) continue;
      set_connection_state(connections_, sessions_->events(), device.id, device.name, false,
                           last_error_text_.value_or("Connection lost"));
      co_await on_session_disconnected(device.id);
    }
  }
  if (!loaded) at_address = *session_devices_;
  if (loaded && at_address.empty()) {
    std::printf("[MQTT] No more devices with IP %s, exiting MQTT task loop\n",
                start_.unit_address.c_str());
    no_devices_left = true;
  }
  connections_.clients_by_broker.remove(start_.ip_key);
  client_.reset();
  loop_.reset();
  if (no_devices_left) co_return false;
  if (no_reconnect_) {
    std::printf("[MQTT] Auth failure for broker %s — exiting task without reconnect\n",
                start_.unit_address.c_str());
    co_return false;
  }
  if (!connections_.session_notifiers.contains(start_.ip_key)) {
    std::printf("[MQTT] Notifier removed for %s, exiting task to prevent zombie/duplicate\n",
                start_.ip_key.c_str());
    co_return false;
  }
  const std::uint32_t attempt = raise_reconnect_attempts(connections_, at_address);
  ReconnectWait wait{clock_, sessions_->tolerance(), sessions_->hooks().network_available,
                     [this] { heartbeat(); }};
  co_await wait_before_reconnect(wait, start_.unit_address, attempt);
  notifier_.reset();
  co_return true;
}

void DeviceSession::exit_steps() {
  client_.reset();
  loop_.reset();
  notifier_.reset();
  connections_.clients_by_broker.remove(start_.ip_key);
  sessions_->tables().connecting_ips.remove(start_.ip_key);
  sessions_->connection_tasks().on_connection_task_exiting(start_.ip_key);
}

// ---- the pulse ---------------------------------------------------------------------

void DeviceSession::publish_pulse(bool periodic, bool initial) {
  json payload = json::object();
  payload["id"] = own_id_;
  payload["pulse"] = true;
  // Keys in declared order: "id" sorts before "pulse".
  const Status sent = client_->try_publish(std::string(k_topic_pulse), mqtt::QoS::at_least_once,
                                           false, payload.dump());
  if (!sent) {
    if (initial) std::printf("[MQTT] Failed to send initial pulse: %s\n", sent.error().c_str());
    if (periodic) {
      std::printf("[MQTT][PING] QoS1 ping publish failed: %s\n", sent.error().c_str());
      pulse_failed(sent.error());
    }
    return;
  }
  const Clock::TimePoint now = clock_.now();
  *pending_ping_sent_ = now;
  if (!awaiting_since_) awaiting_since_ = now;
  if (periodic) {
    spawn_side([sessions = sessions_,
                watch = PingWatch{own_id_, own_name_, pending_ping_sent_, session_devices_},
                token = cycle_tasks_->token()]() -> awaitable<void> {
      co_await ping_watchdog_task(*sessions, watch, token);
    });
  }
}

void DeviceSession::pulse_failed(const std::string&) {
  const ToleranceTimings t = timings();
  for (const std::string& id : *session_devices_) {
    std::uint32_t count = 0;
    connections_.ping_failure_counts.upsert(id, [&](std::uint32_t& n) {
      if (n < std::numeric_limits<std::uint32_t>::max()) ++n;
      count = n;
    });
    if (count >= t.ping_failures) {
      sessions_->tolerance().extend_degraded_window(120);
      set_state(id, false, fmt::format("Ping publish failed {} times", count));
    }
  }
}

awaitable<void> DeviceSession::on_puback(const mqtt::Event&) {
  auto& pending = *pending_ping_sent_;
  if (!pending) co_return;
  const Clock::TimePoint sent = *pending;
  pending.reset();
  const std::uint64_t rtt = whole_millis(clock_.now() - sent);
  if (rtt > 1000) sessions_->tolerance().extend_degraded_window(120);
  const std::string quality(link_quality(rtt));
  for (const std::string& id : *session_devices_) {
    json payload = json::object();
    payload["deviceId"] = id;
    payload["quality"] = quality;
    payload["rttMs"] = rtt;
    emit_text(sessions_->events(), "device_quality_updated", payload);
  }
  pub_ack_ready_ = true;
  boot_.pub_ack_seen = true;
  const ToleranceTimings t = timings();
  const std::vector<std::string> devices = *session_devices_;
  for (const std::string& id : devices) {
    connections_.ping_failure_counts.insert(id, 0);
    touch_link_activity(id);
    const auto role = validated_roles_.find(id);
    if (role == validated_roles_.end() || !boot_.complete() || is_connected(id)) continue;
    const auto last = sessions_->tables().last_publish_at.get(id);
    if (!last || clock_.now() - *last > std::chrono::seconds(t.disconnect_seconds)) continue;
    std::printf("[MQTT][RECONNECT] Device %s passed PubAck readiness\n", id.c_str());
    co_await on_session_connected(id, id == own_id_ ? own_name_ : id, role->second);
  }
}

awaitable<void> DeviceSession::silence_rule() {
  const ToleranceTimings t = timings();
  const auto limit = std::chrono::seconds(t.disconnect_seconds);
  const Clock::TimePoint now = clock_.now();
  const std::vector<std::string> devices = *session_devices_;
  for (const std::string& id : devices) {
    bool silent = false;
    if (auto last = sessions_->tables().last_publish_at.get(id)) {
      silent = now - *last > limit;
    } else if (auto state = connections_.link_states.get(id)) {
      silent = now - state->since > limit;
    }
    if (!silent || !is_connected(id)) continue;
    const std::uint32_t count = connections_.ping_failure_counts.get(id).value_or(0);
    if (count < t.ping_failures) continue;
    std::printf("[MQTT][SILENCE] Device %s is silent for %.1fs, marking as disconnected\n",
                id.c_str(), static_cast<double>(t.disconnect_seconds));
    boot_.reset();
    cycle_started_at_ = now;
    pub_ack_ready_ = false;
    validated_roles_.erase(id);
    for (auto topic : {k_topic_login, k_topic_version, k_topic_app_id}) {
      (void)client_->try_subscribe(std::string(topic), mqtt::QoS::at_most_once);
    }
    set_state(id, false,
              fmt::format("Silent for {}s after {} ping failures", t.disconnect_seconds, count));
    co_await on_session_disconnected(id);
  }
}

// ---- incoming publishes ------------------------------------------------------------

void DeviceSession::notify_rejected(std::size_t bytes, const std::string& topic,
                                    const std::string& reason) {
  ++sessions_->tables().rejected_payloads;
  const Clock::TimePoint now = clock_.now();
  if (last_data_error_at_ && std::chrono::duration_cast<std::chrono::seconds>(
                                 now - *last_data_error_at_) < k_data_error_spacing) {
    return;
  }
  last_data_error_at_ = now;
  log::warn(log::target::app,
            "MQTT payload rejected: bytes={}, reason={}; further notifications are rate-limited, "
            "counters include every rejection",
            bytes, reason);
  for (const std::string& id : *session_devices_) {
    json payload = {{"bytes", bytes}, {"deviceId", id}, {"error", reason}, {"topic", topic}};
    if (const Status sent =
            sessions_->events().emit("mqtt_data_error", host::Value(payload.dump()));
        !sent) {
      log::error(log::target::app, "MQTT data error notification failed: {}", sent.error());
    }
  }
}

bool DeviceSession::store_value(const std::string& device_id, const std::string& topic,
                                const std::string& payload, bool retain) {
  store_staged_values();  // keeps the unit's values in the order they came
  ReceivedValue value{topic, payload, retain};
  return sessions_->values().store_received_values(device_id, {&value, 1}) == 1;
}

void DeviceSession::stage_value(const std::string& device_id, const std::string& topic,
                                const std::string& payload, bool retain) {
  auto run = std::find_if(staged_runs_.begin(), staged_runs_.end(),
                          [&](const auto& staged) { return staged.first == device_id; });
  if (run == staged_runs_.end()) {
    run = staged_runs_.emplace(staged_runs_.end(), device_id, std::vector<ReceivedValue>{});
  }
  run->second.push_back(ReceivedValue{topic, payload, retain});
  if (++staged_count_ >= k_received_run_limit) store_staged_values();
}

void DeviceSession::store_staged_values() {
  if (staged_count_ == 0) return;
  staged_count_ = 0;
  for (auto& [device_id, run] : staged_runs_) {
    (void)sessions_->values().store_received_values(device_id, run);
    run.clear();
  }
}

void DeviceSession::deliver_critical(const std::string& device_id, const std::string& topic) {
  auto record = sessions_->values().topic_revision_json({device_id, topic}, false);
  if (!record) return;
  json update = json::parse(record->dump());
  update["deviceId"] = device_id;
  json batch = {{"batches", json::array()}, {"critical", json::array({update})}};
  const std::string text = batch.dump();
  SessionTables& tables = sessions_->tables();
  if (const Status sent = sessions_->events().emit("device_data_batch", host::Value(text)); sent) {
    ++tables.critical_deliveries;
    tables.critical_bytes += text.size();
  } else {
    ++tables.failed_critical_deliveries;
    log::error(log::target::app, "Configuration result delivery failed: {}", sent.error());
  }
}

awaitable<std::vector<std::string>> DeviceSession::metadata_targets(bool own_device_fallback) {
  if (!session_devices_->empty()) co_return *session_devices_;
  std::vector<std::string> ids = co_await devices_for_ip();
  if (ids.empty() && own_device_fallback) ids.push_back(own_id_);
  co_return ids;
}

awaitable<void> DeviceSession::handle_publish(const mqtt::Publish& publish) {
  const std::size_t length = publish.payload.size();
  sessions_->values().note_wire_receipt(length, publish.retain);
  auto checked = check_payload(publish.payload);
  if (!checked) {
    notify_rejected(length, publish.topic, checked.error());
    co_return;
  }
  const std::string& text = *checked;
  const std::string& topic = publish.topic;
  const TopicKind kind = classify_topic(topic);

  note_boot_topic(topic);
  if (kind == TopicKind::data && own_uses_agent()) (void)validate_agent_session_now();

  if (kind == TopicKind::data) {
    // Signs of life.
    const Clock::TimePoint now = clock_.now();
    SessionTables& tables = sessions_->tables();
    tables.last_publish_at.insert(own_id_, now);
    connections_.ping_failure_counts.insert(own_id_, 0);
    for (const std::string& id : *session_devices_) {
      tables.last_publish_at.insert(id, now);
      connections_.ping_failure_counts.insert(id, 0);
    }
    // Readiness gate.
    const auto state = connections_.link_states.get(own_id_);
    const bool was_down = state && !state->connected;
    touch_link_activity(own_id_);
    const auto role = validated_roles_.find(own_id_);
    if (was_down && boot_metadata_complete_ && pub_ack_ready_ && role != validated_roles_.end()) {
      std::printf("[MQTT][RECONNECT] Device %s reconnected after readiness gate\n",
                  own_id_.c_str());
      boot_.mark_agent_ok();
      co_await on_session_connected(own_id_, own_name_, role->second);
      json quality = {{"deviceId", own_id_}, {"quality", "excellent"}, {"rttMs", nullptr}};
      emit_text(sessions_->events(), "device_quality_updated", quality);
    }
  }

  if (topic == k_topic_ip) {
    if (auto mac = mac_from_payload(text)) unit_mac_ = std::move(*mac);
    for (const std::string& id : *session_devices_) store_value(id, topic, text, publish.retain);
    if (unit_mac_) {
      if (auto cached = sessions_->values().cached_value({own_id_, std::string(k_topic_login)})) {
        const json record = json::parse(*cached, nullptr, false);
        if (!record.is_discarded()) co_await saved_device_pass(record, false);
      }
    }
  } else if (topic == k_topic_version || topic == k_topic_app_id) {
    (topic == k_topic_version ? unit_software_version_ : unit_app_id_) = text;
    const std::vector<std::string> targets = co_await metadata_targets(false);
    for (const std::string& id : targets) store_value(id, topic, text, publish.retain);
  } else if (topic == k_topic_nickname) {
    const std::vector<std::string> targets = co_await metadata_targets(true);
    for (const std::string& id : targets) {
      store_value(id, topic, text, publish.retain);
      records::DeviceMetadataUpdate update;
      update.nickname = text;
      co_await record_metadata(id, std::move(update));
    }
  } else if (topic == k_topic_login) {
    const std::vector<std::string> targets = co_await metadata_targets(false);
    for (const std::string& id : targets) store_value(id, topic, text, publish.retain);
    const json record = json::parse(text, nullptr, false);
    if (unit_mac_ && !record.is_discarded()) {
      co_await saved_device_pass(record, true);
      publish_pulse(false, false);
    }
  } else if (!validated_roles_.empty()) {
    if (topic == k_topic_alarms) {
      json alarms = parse_active_alarms(text);
      for (const std::string& id : *session_devices_) {
        json payload = {{"alarms", alarms}, {"deviceId", id}};
        emit_text(sessions_->events(), "device_alarms_updated", payload);
      }
    }
    // Audit records are cached with their change payloads masked, never in the clear.
    const std::string stored =
        topic.starts_with(k_audit_topic_prefix) ? mask_audit_payload(text) : text;
    for (const std::string& id : *session_devices_) {
      if (topic != k_topic_config_result) {
        stage_value(id, topic, stored, publish.retain);
      } else if (store_value(id, topic, stored, publish.retain)) {
        deliver_critical(id, topic);
      }
    }
  }
}

// ---- the saved login and the boot metadata -----------------------------------------

void DeviceSession::note_boot_topic(const std::string& topic) {
  if (boot_.complete()) {
    boot_metadata_complete_ = true;
  } else {
    (void)boot_.note_boot_topic_seen(topic);
    boot_metadata_complete_ = boot_.complete();
    if (boot_metadata_complete_) say("[MQTT][BOOT] Device {} has required metadata", own_id_);
  }
  if (!boot_metadata_complete_) return;
  const Clock::TimePoint now = clock_.now();
  connections_.boot_ready_times.insert(own_id_, now);
  for (const std::string& id : *session_devices_) connections_.boot_ready_times.insert(id, now);
}

awaitable<void> DeviceSession::saved_device_pass(const json& record, bool with_log) {
  // A file that cannot be loaded keeps the saved logins the session read last, so a unit
  // is validated again after a reconnect while the groups file is set aside.
  const GroupsLoad loaded = co_await load_groups();
  const records::GroupsData groups = loaded || loaded.error().unreadable_text
                                         ? parse_groups_or_empty(loaded, "saved-device validation")
                                         : known_groups_;
  std::vector<std::string> ids;
  for (const auto& group : groups.groups) {
    for (const auto& device : group.devices) {
      if (device.ip_address != start_.unit_address) continue;
      if (std::find(ids.begin(), ids.end(), device.id) == ids.end()) ids.push_back(device.id);
    }
  }
  SavedDeviceValidation pass;
  for (const std::string& id : ids) {
    SavedDeviceValidation one =
        validate_saved_device(groups, id, record, *unit_mac_, sessions_->hooks().session_role);
    for (auto& passed : one.passed) pass.passed.push_back(std::move(passed));
    for (auto& refused : one.refused) pass.refused.push_back(std::move(refused));
  }
  for (const auto& [device, role] : pass.passed) {
    validated_roles_[device.id] = role;
    if (device.id == own_id_) boot_.login_validated = true;
    if (with_log) say("[MQTT][VALIDATION] Device {} passed saved-login validation", device.id);
  }
  const ToleranceTimings t = timings();
  const auto grace = std::chrono::seconds(2 * t.boot_validation_seconds);
  for (const auto& [device, reason] : pass.refused) {
    // Right after a power cycle the unit may publish its record in pieces.
    const bool may_be_incomplete =
        reason.find("Invalid login payload format") != std::string::npos ||
        reason.find("User no longer has access") != std::string::npos ||
        reason.find("User role missing") != std::string::npos;
    if (may_be_incomplete && clock_.now() - cycle_started_at_ <= grace) {
      emit_boot_status(sessions_->events(), device.id, device.name, "waiting_for_login_metadata",
                       "Waiting for complete login data from unit after power cycle...");
      continue;
    }
    co_await refuse_device(device, reason);
  }
}

awaitable<void> DeviceSession::refuse_device(const records::Device& device,
                                             const std::string& reason) {
  validated_roles_.erase(device.id);
  if (device.id == own_id_) boot_.login_validated = false;
  set_connection_state(connections_, sessions_->events(), device.id, device.name, false, reason);
  co_await on_session_disconnected(device.id);
  emit_text(sessions_->events(), "device:credentials-invalid",
            {{"deviceId", device.id},
             {"deviceName", device.name},
             {"reason", reason},
             {"status", "invalid"}});
  emit_boot_status(sessions_->events(), device.id, device.name, "invalid_credentials",
                   "Invalid credentials or access revoked");
}

awaitable<bool> DeviceSession::on_credential_tick() {
  if (own_uses_agent()) {
    agent_periodic_check();
    co_return true;
  }
  co_return co_await legacy_periodic_check();
}

awaitable<bool> DeviceSession::legacy_periodic_check() {
  if (validated_roles_.empty()) co_return true;
  const Clock::TimePoint now = clock_.now();
  if (auto age = whole_seconds_since(last_credential_check_, now);
      age && *age < k_legacy_check_spacing) {
    co_return true;
  }
  last_credential_check_ = now;
  const auto cached = sessions_->values().cached_value({own_id_, std::string(k_topic_login)});
  if (!cached || !unit_mac_) {
    spawn_side(
        [client = *client_]() -> awaitable<void> { co_await periodic_validation_task(client); });
    co_return true;
  }
  // Groups that cannot be loaded or read say nothing about the device: the check waits
  // for a later tick.
  const GroupsLoad loaded = co_await load_groups();
  if (!loaded) co_return true;
  const records::Device* device = find_device(*loaded, own_id_);
  if (device == nullptr) {
    say("[MQTT][VALIDATION] Device {} no longer exists in groups, exiting connection", own_id_);
    co_return false;
  }
  const std::string username = device->username.value_or("");
  const std::string password = device->password.value_or("");
  const json record = json::parse(*cached, nullptr, false);
  if (record.is_discarded()) co_return true;
  const LoginCheckOutcome outcome = check_login_record(record, username, password, *unit_mac_);
  const auto drop_own = [&](const std::string& reason) -> awaitable<void> {
    validated_roles_.erase(own_id_);
    set_state(own_id_, false, reason);
    co_await on_session_disconnected(own_id_);
  };
  switch (outcome) {
    case LoginCheckOutcome::valid:
      if (auto role = login_role_from_json(username, record)) {
        validated_roles_[own_id_] = static_cast<std::uint32_t>(*role);
      } else {
        co_await drop_own("User role missing from login payload");
      }
      break;
    case LoginCheckOutcome::user_not_found:
    case LoginCheckOutcome::invalid_credentials: {
      const bool removed = outcome == LoginCheckOutcome::user_not_found;
      if (removed) {
        say("[MQTT][VALIDATION] User removed from device {}, invalidating session", own_id_);
      } else {
        say("[MQTT][VALIDATION] Password mismatch for device {}, invalidating session", own_id_);
      }
      const std::string reason = *login_check_failure_message(outcome);
      co_await drop_own(reason);
      emit_text(sessions_->events(), "device:credentials-invalid",
                {{"deviceId", own_id_},
                 {"deviceName", own_name_},
                 {"reason", reason},
                 {"status", "invalid"}});
      if (removed) {
        emit_text(sessions_->events(), "device:access-revoked",
                  {{"deviceId", own_id_}, {"deviceName", own_name_}, {"reason", reason}});
      }
      break;
    }
    case LoginCheckOutcome::invalid_payload_format:
      say("[MQTT][VALIDATION] Invalid login payload format for device {}", own_id_);
      break;
  }
  co_return true;
}

void DeviceSession::agent_periodic_check() {
  const Clock::TimePoint now = clock_.now();
  if (auto age = whole_seconds_since(last_credential_check_, now);
      age && *age < k_agent_check_spacing) {
    return;
  }
  last_credential_check_ = now;
  if (credential_check_running_) return;
  credential_check_running_ = true;
  spawn_side([self = shared_from_this(), inputs = inputs_, device = start_.device,
              token = cycle_tasks_->token()]() -> awaitable<void> {
    auto verdict = co_await credential_change_watcher(*self->sessions_, device.ip_address,
                                                      device.username, device.password, token);
    if (!verdict) co_return;
    SessionInput input;
    input.source = SessionInput::Source::verdict;
    input.verdict = std::move(*verdict);
    (void)co_await inputs->send(std::move(input));
  });
}

bool DeviceSession::validate_agent_session_now() {
  const auto& role_of = sessions_->hooks().session_role;
  if (!role_of) return false;
  const auto role = role_of(start_.device.ip_address);
  if (!role) return false;
  boot_.mark_agent_ok();
  for (const std::string& id : *session_devices_) validated_roles_[id] = *role;
  return true;
}

awaitable<void> DeviceSession::on_verdict(const AgentVerdict& verdict) {
  const SessionHooks& hooks = sessions_->hooks();
  const std::string& ip = start_.device.ip_address;
  switch (verdict.kind) {
    case AgentVerdict::Kind::valid: {
      const bool had_rejection = agent_devices_signed_out_ || agent_invalid_reported_;
      agent_devices_signed_out_ = false;
      agent_invalid_reported_ = false;
      if (hooks.cancel_background_recovery) hooks.cancel_background_recovery(ip);
      const std::vector<std::string> devices = *session_devices_;
      if (had_rejection) {
        for (const std::string& id : devices) {
          emit_text(sessions_->events(), "device:credentials-valid", {{"deviceId", id}});
        }
      }
      const auto role = hooks.session_role ? hooks.session_role(ip) : std::nullopt;
      if (!role) break;
      boot_.mark_agent_ok();
      for (const std::string& id : devices) {
        validated_roles_[id] = *role;
        if (is_connected(id) || !pub_ack_ready_ || !boot_.login_validated || !boot_.pub_ack_seen ||
            !boot_.complete()) {
          continue;
        }
        co_await on_session_connected(id, id == own_id_ ? own_name_ : id, *role);
      }
      break;
    }
    case AgentVerdict::Kind::invalid: co_await agent_rejected(verdict); break;
    case AgentVerdict::Kind::unavailable:
      say("[MQTT][VALIDATION] Corvane-Auth unavailable for {}: {} ({})", own_id_, verdict.message,
          verdict.code);
      break;
    case AgentVerdict::Kind::rate_limited:
      say("[MQTT][VALIDATION] Corvane-Auth rate limited {} for {}s", own_id_,
          verdict.retry_after_seconds);
      break;
    case AgentVerdict::Kind::recovering:
      say("[MQTT][VALIDATION] Corvane-Auth re-authenticating {} in the background", own_id_);
      break;
  }
}

awaitable<void> DeviceSession::agent_rejected(const AgentVerdict& verdict) {
  say("[MQTT][VALIDATION] Corvane-Auth rejected device {}: {} ({})", own_id_, verdict.message,
      verdict.code);
  for (const std::string& id : *session_devices_) validated_roles_.erase(id);
  const auto& running = sessions_->hooks().recovery_running;
  const bool under_recovery =
      recoverable_rejection(verdict) && running && running(start_.device.ip_address);
  const bool tell = !under_recovery && !agent_invalid_reported_;
  if (agent_devices_signed_out_ && !tell) co_return;
  const GroupsLoad loaded = co_await load_groups();
  const records::GroupsData groups = parse_groups_or_empty(loaded, "Corvane-Auth rejection");
  std::vector<records::Device> devices;
  for (const auto& group : groups.groups) {
    for (const auto& device : group.devices) {
      if (device.ip_address == start_.unit_address) devices.push_back(device);
    }
  }
  if (devices.empty()) devices.push_back(start_.device);
  if (!agent_devices_signed_out_) {
    for (const records::Device& device : devices) {
      set_connection_state(connections_, sessions_->events(), device.id, device.name, false,
                           "Sign in required");
      co_await on_session_disconnected(device.id);
    }
    agent_devices_signed_out_ = true;
  }
  if (!tell) co_return;
  for (const records::Device& device : devices) {
    emit_text(sessions_->events(), "device:credentials-invalid",
              {{"deviceId", device.id},
               {"deviceName", device.name},
               {"reason", verdict.message},
               {"source", "corvane-auth"},
               {"status", "invalid"}});
    emit_boot_status(sessions_->events(), device.id, device.name, "invalid_credentials",
                     verdict.message);
  }
  agent_invalid_reported_ = true;
}

void DeviceSession::boot_wait() {
  // Before the broker has answered no metadata can have come.
  if (!connack_seen_ || boot_.agent_session_ok ||
      (boot_.login_seen && boot_.version_seen && boot_.app_id_seen)) {
    return;
  }
  const Clock::TimePoint now = clock_.now();
  if (now - cycle_started_at_ <= std::chrono::seconds(timings().boot_validation_seconds)) return;
  const std::string missing = boot_.login_seen ? "" : std::string(k_topic_login);
  say("[MQTT][BOOT] Waiting for {} metadata: {}", own_id_, missing);
  emit_boot_status(sessions_->events(), own_id_, own_name_, "waiting_for_login_metadata",
                   "Waiting for unit boot metadata: " + missing);
  for (const auto topic : k_boot_topics) {
    (void)client_->try_unsubscribe(std::string(topic));
    (void)client_->try_subscribe(std::string(topic), mqtt::QoS::at_most_once);
  }
  cycle_started_at_ = now;
}

awaitable<void> DeviceSession::on_session_connected(const std::string& device_id,
                                                    const std::string& name, std::uint32_t role) {
  co_await sessions::on_session_connected(*sessions_, unit_software_version_, unit_app_id_,
                                          device_id, name, role);
}

awaitable<void> DeviceSession::record_metadata(const std::string& device_id,
                                               records::DeviceMetadataUpdate update) {
  const auto& write = sessions_->hooks().update_device_metadata;
  if (!write) co_return;
  const Status done = co_await write(device_id, std::move(update));
  if (!done) say("[GROUPS] Runtime metadata update failed for {}: {}", device_id, done.error());
}

awaitable<void> DeviceSession::on_session_disconnected(const std::string& device_id) {
  co_await sessions::on_session_disconnected(*sessions_, device_id);
}

// ---- helpers -----------------------------------------------------------------------

void DeviceSession::set_state(const std::string& device_id, bool connected,
                              const std::string& message) {
  set_connection_state(connections_, sessions_->events(), device_id, own_name_, connected, message);
}

void DeviceSession::touch_link_activity(const std::string& device_id) {
  const Clock::TimePoint now = clock_.now();
  connections_.link_states.update(device_id, [now](LinkState& state) {
    state.last_activity = now;
    return false;
  });
}

bool DeviceSession::is_connected(const std::string& device_id) const {
  const auto state = connections_.link_states.get(device_id);
  return state && state->connected;
}

}  // namespace

awaitable<void> device_session_loop(std::shared_ptr<MqttSessions> sessions, SessionStart start) {
  auto session = std::make_shared<DeviceSession>(std::move(sessions), std::move(start));
  co_await session->run();
}

}  // namespace corvane::sessions
