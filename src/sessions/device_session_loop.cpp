#include "sessions/device_session_loop.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "core/console_lines.hpp"
#include "core/interval.hpp"
#include "core/logging.hpp"
#include "core/slow_handlers.hpp"
#include "mqtt/filter_packets.hpp"
#include "sessions/broker_refusal_text.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/device_session.hpp"
#include "sessions/mqtt_client_handle.hpp"
#include "sessions/reconnect_policy.hpp"
#include "sessions/session_topics.hpp"
#include "sessions/value_queries.hpp"

namespace corvane::sessions {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t k_input_capacity = 256;
// The most broker events one input carries: a read's worth, bounded like a cache run.
constexpr std::size_t k_broker_batch_limit = k_received_run_limit;
constexpr auto k_transient_pause = 100ms;
constexpr auto k_side_task_period = 2s;
constexpr auto k_credential_period = 5s;
constexpr std::uint32_t k_auth_retry_limit = 10;
// The unit's metadata topics every cycle subscribes, "Corvane/IP" at least once.
constexpr std::pair<std::string_view, mqtt::QoS> k_cycle_metadata[] = {
    {k_topic_version, mqtt::QoS::at_most_once}, {k_topic_app_id, mqtt::QoS::at_most_once},
    {k_topic_ip, mqtt::QoS::at_least_once},     {k_topic_login, mqtt::QoS::at_most_once},
    {k_topic_alarms, mqtt::QoS::at_most_once},  {k_topic_nickname, mqtt::QoS::at_most_once}};

}  // namespace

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
    co_await end_writes(unasked_end());
    std::rethrow_exception(ended);
  }
  co_await end_writes(write_end_.value_or(unasked_end()));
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
  co_return ids_at(*known_groups_, start_.unit_address);
}

awaitable<std::vector<std::string>> DeviceSession::served_devices() {
  std::vector<std::string> ids = co_await devices_for_ip();
  std::erase_if(ids, [this](const std::string& id) { return !serves(id); });
  co_return ids;
}

bool DeviceSession::serves(const std::string& device_id) const {
  return connections_.link_states.contains(device_id);
}

void DeviceSession::refresh_served_devices() {
  served_devices_.clear();
  for (const std::string& id : *session_devices_) {
    if (serves(id)) served_devices_.push_back(id);
  }
}

awaitable<bool> DeviceSession::set_up_cycle() {
  SessionTables& tables = sessions_->tables();
  // The client's own connect time-out is the profile's, as the session's wait for the
  // broker is.
  const std::chrono::seconds connect_timeout(timings().connect_timeout_seconds);
  mqtt::MqttOptions options = start_.options;
  options.connect_timeout = connect_timeout;
  reports_.on_new_client(connect_timeout, sessions_->tolerance().profile(), clock_.now());
  auto [client, loop] = mqtt::make_client(
      name_handlers(sessions_->network_executor(), "MQTT client " + start_.unit_address), options,
      k_session_request_capacity + held_writes_.size());
  client_ = client;
  loop_ = std::make_shared<mqtt::EventLoop>(std::move(loop));
  connection_topics_ = std::make_shared<ConnectionTopics>();
  {
    auto guard = co_await connections_.connections_lock.lock();
    connections_.event_loops[start_.ip_key] = loop_;
  }

  last_error_text_.reset();
  closed_by_console_ = false;
  std::vector<SetUpTopic> metadata;
  for (const auto& [name, qos] : k_cycle_metadata) {
    const std::string_view topic = name;
    metadata.push_back({std::string(topic), qos, [this, topic](const std::string& error) {
                          if (topic == k_topic_version || topic == k_topic_app_id) {
                            std::printf("[MQTT] Failed to subscribe to version topic %s: %s\n",
                                        topic.data(), error.c_str());
                          } else if (topic == k_topic_ip || topic == k_topic_login) {
                            last_error_text_ =
                                fmt::format("Failed to subscribe to {}: {}", topic, error);
                            std::printf("[MQTT] %s\n", last_error_text_->c_str());
                          } else if (topic == k_topic_alarms) {
                            std::printf("[MQTT] Failed to subscribe to alarm topic %s: %s\n",
                                        topic.data(), error.c_str());
                          } else {
                            std::printf("[MQTT] Failed to subscribe to nickname topic %s: %s\n",
                                        topic.data(), error.c_str());
                          }
                        }});
  }
  subscribe_once(std::move(metadata));
  send_held_writes(client);
  // Published once the metadata topics are claimed, at their own QoS: the page's requests
  // on the client then skip what the session subscribed, and the session skips theirs.
  auto sender = std::make_shared<MqttClientSender>(client, connection_topics_);
  own_clients_ = sender;
  connections_.clients_by_broker.insert(start_.ip_key, DeviceConnections::ClientList{sender});
  const std::vector<std::string> devices = co_await devices_for_ip();
  // Restore: queued topics, owned topics, system topics, together in few packets.
  std::vector<SetUpTopic> restored;
  cycle_queued_topics_.clear();
  for (const std::string& id : devices) {
    auto queued = connections_.queued_subscriptions.remove(id);
    if (!queued || queued->empty()) continue;
    std::printf("[MQTT] Restoring %zu queued subscriptions for device %s on broker %s\n",
                queued->size(), id.c_str(), start_.unit_address.c_str());
    for (const std::string& topic : *queued) {
      cycle_queued_topics_.push_back(topic);
      restored.push_back({topic, mqtt::QoS::at_most_once, [topic, id](const std::string& error) {
                            std::printf("[MQTT] Failed to subscribe pending topic %s for %s: %s\n",
                                        topic.c_str(), id.c_str(), error.c_str());
                          }});
    }
  }
  const std::set<std::string> device_set(devices.begin(), devices.end());
  std::vector<TopicKey> owned;
  connections_.topic_owners.for_each([&](const TopicKey& key, const std::set<std::string>& owners) {
    if (!owners.empty() && device_set.contains(key.device_id)) owned.push_back(key);
  });
  for (const TopicKey& key : owned) {
    connections_.active_topics.insert(key);
    restored.push_back(
        {key.topic, mqtt::QoS::at_most_once, [topic = key.topic](const std::string& error) {
           std::printf("[MQTT] Failed to restore subscription to %s: %s\n", topic.c_str(),
                       error.c_str());
         }});
  }
  for (std::string& topic : sessions_->system_topics().topics()) {
    restored.push_back({topic, mqtt::QoS::at_most_once, [topic](const std::string& error) {
                          std::printf("[MQTT] Failed to restore system topic subscription %s: %s\n",
                                      topic.c_str(), error.c_str());
                        }});
  }
  subscribe_once(std::move(restored));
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
  cycle_connected_ = false;
  reconnect_cause_.reset();
  awaiting_since_.reset();
  pending_ping_sent_ = std::make_shared<std::optional<Clock::TimePoint>>();
  session_devices_ = std::make_shared<std::vector<std::string>>(devices);
  refresh_served_devices();
  for (const std::string& id : devices) connections_.ping_failure_counts.insert(id, 0);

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
      input.broker = co_await loop->poll_batch(k_broker_batch_limit);
      const bool failed = !input.broker.back();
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
      self->refresh_served_devices();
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
      if (on_connection_error(mqtt::ConnectionError::network_timeout())) co_return;
      last_incoming_at_ = clock_.now();
      continue;
    }
    if (!*received) co_return;  // the channel closed: nothing feeds the loop any more
    if (!co_await on_input(std::move(**received))) co_return;
  }
}

awaitable<bool> DeviceSession::on_input(SessionInput input) {
  if (input.source == SessionInput::Source::broker) {
    co_return co_await on_broker_batch(std::move(input.broker));
  }
  store_staged_values();
  switch (input.source) {
    case SessionInput::Source::broker: co_return true;
    case SessionInput::Source::notified: co_return false;
    case SessionInput::Source::pulse_tick:
      if (!validated_roles_.empty()) {
        touch_link_activity(own_id_);
        publish_pulse(true, false);
      }
      co_return true;
    case SessionInput::Source::check_tick:
      report_connection_error(reports_.due(clock_.now()));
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

awaitable<bool> DeviceSession::on_broker_batch(std::vector<PollResult> batch) {
  life_noted_ = false;
  heard_in_batch_ = false;
  // A device disconnected since gets nothing more of the unit: no value, alarm or quality.
  refresh_served_devices();
  for (PollResult& result : batch) {
    // Staged values go in before anything but another publish is handled.
    if (!result || result->incoming<mqtt::Publish>() == nullptr) {
      store_staged_values();
      life_noted_ = false;
    }
    if (!co_await on_broker(std::move(result))) co_return false;
  }
  co_return true;
}

awaitable<bool> DeviceSession::on_broker(PollResult result) {
  if (!result) {
    tell_unconfirmed(result.error().unconfirmed);
    // A transient error keeps the client, which connects anew: a new CONNACK is due.
    connack_seen_ = false;
    last_incoming_at_ = clock_.now();
    co_return !on_connection_error(result.error());
  }
  mqtt::Event& event = *result;
  if (const mqtt::OversizedPublish* oversized = event.oversized()) {
    last_incoming_at_ = clock_.now();
    awaiting_since_.reset();
    on_oversized(*oversized);
    co_return true;
  }
  if (!event.is_incoming()) co_return true;
  last_incoming_at_ = clock_.now();
  awaiting_since_.reset();
  // Once per batch: its events were read within moments of each other.
  if (!std::exchange(heard_in_batch_, true)) {
    sessions_->connection_tasks().record_session_heartbeat(start_.ip_key);
  }
  auth_error_count_ = 0;
  if (event.incoming<mqtt::ConnAck>()) {
    co_await on_connack();
  } else if (auto* publish = std::get_if<mqtt::Publish>(&std::get<mqtt::Packet>(event.what))) {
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
  reports_.on_connack(clock_.now());
  // The first CONNACK of a cycle finds the set-up's subscriptions queued behind it. A
  // later one follows a reconnect of the client by itself, on a clean session: the
  // broker holds none of the cycle's subscriptions any more, its own ones included.
  const bool reconnected = std::exchange(cycle_connected_, true);
  publish_pulse(false, true);
  // Each topic once per connection: the set-up's requests went out on the first one.
  if (reconnected) connection_topics_->clear();
  std::vector<mqtt::SubscribeFilter> filters;
  const auto add = [&](std::string topic, mqtt::QoS qos) {
    if (connection_topics_->claim(topic)) filters.push_back({std::move(topic), qos});
  };
  if (reconnected) {
    for (const auto& [topic, qos] : k_cycle_metadata) add(std::string(topic), qos);
    for (const std::string& topic : cycle_queued_topics_) add(topic, mqtt::QoS::at_most_once);
  }
  const std::set<std::string> devices(session_devices_->begin(), session_devices_->end());
  std::vector<TopicKey> owned;
  connections_.topic_owners.for_each([&](const TopicKey& key, const std::set<std::string>& owners) {
    if (!owners.empty() && devices.contains(key.device_id)) owned.push_back(key);
  });
  for (const TopicKey& key : owned) {
    connections_.active_topics.insert(key);
    add(key.topic, mqtt::QoS::at_most_once);
  }
  if (!owned.empty()) reset_transient_topics(*sessions_, owned);
  for (std::string& topic : sessions_->system_topics().topics())
    add(std::move(topic), mqtt::QoS::at_most_once);
  if (reconnected) {
    sessions_->connection_tasks().note_client_reconnect(start_.ip_key);
    log::warn(log::target::app,
              "MQTT client reconnected to broker {} after: {}; subscribing its {} topics again",
              start_.unit_address, reconnect_cause_.value_or("unknown"), filters.size());
    reconnect_cause_.reset();
  }
  if (filters.empty()) co_return;
  // Subscribed in few packets while the loop goes on polling; a closed queue ends the list,
  // and what it did not send is left to a later request.
  spawn_side([client = *client_, packets = mqtt::subscribe_packets(std::move(filters)),
              topics = connection_topics_]() mutable -> awaitable<void> {
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const Status done = co_await client.subscribe(packets[i]);
      if (!done) {
        for (std::size_t rest = i; rest < packets.size(); ++rest)
          topics->release_all(packets[rest]);
        std::printf("[MQTT][ConnAck] resubscribe failed for '%s': %s\n",
                    packets[i].front().filter.c_str(), done.error().c_str());
        co_return;
      }
    }
  });
}

bool DeviceSession::on_connection_error(const mqtt::ConnectionError& error) {
  // A broker that did not answer in time, whether the session's wait or the client's own
  // connect time-out saw it first: the automatic profile grows more patient.
  if (error.kind == mqtt::ConnectionErrorKind::network_timeout) {
    sessions_->tolerance().extend_degraded_window(120);
  }
  switch (mqtt::error_class(error)) {
    case mqtt::ErrorClass::transient: {
      const Clock::TimePoint now = clock_.now();
      const bool repeated = repeated_faults_.repeats(error, now);
      report_connection_error(reports_.on_error(error, now));
      if (repeated) {
        end_cycle_fatally(error);
        report_connection_error(reports_.on_repeated_fault(error));
        return true;
      }
      if (!reconnect_cause_) reconnect_cause_ = error.text;
      return false;
    }
    // The close the console asked for (a disconnect or the shutdown): the end, no error.
    case mqtt::ErrorClass::closed: closed_by_console_ = true; return true;
    case mqtt::ErrorClass::fatal:
      end_cycle_fatally(error);
      report_connection_error(reports_.on_error(error, clock_.now()));
      return true;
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
    // The page is told which settings the refused login came from.
    const std::string told =
        connack_refusal_text(error, start_.options.client_id).value_or(*last_error_text_);
    json payload = {{"broker", start_.unit_address},
                    {"deviceId", own_id_},
                    {"deviceName", own_name_},
                    {"error", told}};
    emit_text(sessions_->events(), "mqtt_auth_error", payload);
  }
  return true;
}

void DeviceSession::end_cycle_fatally(const mqtt::ConnectionError& error) {
  last_error_text_ = "MQTT fatal error: " + error.text;
  std::printf("[MQTT] Fatal connection error for %s: %s\n", own_id_.c_str(),
              last_error_text_->c_str());
  for (const std::string& id : *session_devices_) set_state(id, false, "Fatal: " + error.text);
}

void DeviceSession::report_connection_error(const std::optional<std::string>& text) {
  if (!text) return;
  say("[MQTT] Connection refused by broker {}: {}", start_.unit_address, *text);
  // The page hears of it through the connection error it shows for a unit; the back-off
  // goes on, and the next attempt that meets the same refusal says nothing new.
  for (const std::string& id : served_devices_) {
    emit_text(sessions_->events(), "mqtt_connection_error",
              {{"deviceId", id}, {"deviceName", own_name_}, {"error", *text}});
  }
}

void DeviceSession::subscribe_once(std::vector<SetUpTopic> wanted) {
  std::vector<SetUpTopic> topics;
  for (SetUpTopic& topic : wanted) {
    if (connection_topics_->claim(topic.topic)) topics.push_back(std::move(topic));
  }
  const auto ends = mqtt::filter_packet_ends(
      topics.size(), [&](std::size_t i) { return topics[i].topic.size(); },
      mqtt::FilterPacket::subscribe);
  std::size_t begin = 0;
  for (const std::size_t end : ends) {
    std::vector<mqtt::SubscribeFilter> filters;
    for (std::size_t i = begin; i < end; ++i) filters.push_back({topics[i].topic, topics[i].qos});
    if (const Status done = client_->try_subscribe_many(std::move(filters)); !done) {
      for (std::size_t i = begin; i < end; ++i) {
        connection_topics_->release(topics[i].topic);
        if (topics[i].refused) topics[i].refused(done.error());
      }
    }
    begin = end;
  }
}

awaitable<bool> DeviceSession::disconnect_and_decide() {
  // Every coroutine of the cycle ends here, before any device is marked; nobody polls
  // any more, so the client's own coroutines end here too.
  co_await stop_cycle();
  co_await keep_left_writes();
  inputs_.reset();
  heartbeat();
  // The close this console asked for is its own doing, not a fault of the link.
  const bool own_close = closed_by_console_ && !last_error_text_;
  const std::string reason =
      own_close ? std::string(sessions_->closing() ? "the console is closing"
                                                   : "the console closed the connection")
                : last_error_text_.value_or("unknown");
  std::printf("[MQTT] Disconnected from broker: %s (reason: %s)\n", start_.unit_address.c_str(),
              reason.c_str());
  if (own_close) {
    log::info(log::target::app, "MQTT disconnected from broker {}: {}", start_.unit_address,
              reason);
  } else if (previous_disconnect_reason_ != reason) {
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
  if (loaded) {
    // Held while this frame waits: the devices live as long as the groups.
    const SharedSavedGroups groups = *loaded;
    for (const records::Device* device : groups->devices_at(start_.unit_address)) {
      at_address.push_back(device->id);
      // A device whose live state was dropped (disconnected by the user) stays dropped.
      if (!connections_.link_states.contains(device->id)) continue;
      set_connection_state(connections_, sessions_->events(), device->id, device->name, false,
                           last_error_text_.value_or("Connection lost"));
      co_await on_session_disconnected(device->id);
    }
  } else {
    at_address = *session_devices_;
  }
  if (loaded && at_address.empty()) {
    std::printf("[MQTT] No more devices with IP %s, exiting MQTT task loop\n",
                start_.unit_address.c_str());
    no_devices_left = true;
  }
  remove_own_clients();
  client_.reset();
  loop_.reset();
  if (no_devices_left) {
    write_end_ = WriteEnd::device_removed;
    co_return false;
  }
  if (no_reconnect_) {
    std::printf("[MQTT] Auth failure for broker %s — exiting task without reconnect\n",
                start_.unit_address.c_str());
    write_end_ = WriteEnd::login_refused;
    co_return false;
  }
  const auto unwanted = [this] {
    std::printf("[MQTT] Notifier removed for %s, exiting task to prevent zombie/duplicate\n",
                start_.ip_key.c_str());
  };
  if (!still_wanted()) {
    unwanted();
    co_return false;
  }
  const std::uint32_t attempt = raise_reconnect_attempts(connections_, at_address);
  ReconnectWait wait{clock_, sessions_->tolerance(), sessions_->hooks().network_available,
                     [this] { heartbeat(); }};
  // A disconnect during the back-off or the network wait ends the session at once: it
  // never dials the broker again for a device the user disconnected.
  using namespace asio::experimental::awaitable_operators;
  (void)co_await (wait_before_reconnect(wait, start_.unit_address, attempt) || until_unwanted());
  if (!still_wanted()) {
    unwanted();
    co_return false;
  }
  co_return true;
}

bool DeviceSession::still_wanted() const {
  const auto stored = connections_.session_notifiers.get(start_.ip_key);
  return stored && *stored == notifier_;
}

awaitable<void> DeviceSession::until_unwanted() {
  do {
    co_await notifier_->notified();
  } while (still_wanted());
}

void DeviceSession::remove_own_clients() {
  const auto own = own_clients_.lock();
  if (!own) return;
  (void)connections_.clients_by_broker.update(start_.ip_key, [&](const auto& clients) {
    return std::find(clients.begin(), clients.end(), own) != clients.end();
  });
}

void DeviceSession::exit_steps() {
  client_.reset();
  loop_.reset();
  remove_own_clients();
  // A session started for the address after this one holds its entries and its guard.
  if (sessions_->connection_tasks().on_connection_task_exiting(start_.ip_key, notifier_)) {
    sessions_->tables().connecting_ips.remove(start_.ip_key);
  }
  notifier_.reset();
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
  // A device the user disconnected is not brought back as a link state of the session.
  if (!serves(device_id)) return;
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

bool DeviceSession::awaits_connect(const std::string& device_id) const {
  const auto state = connections_.link_states.get(device_id);
  return state && !state->connected;
}

void DeviceSession::emit_text(host::Events& events, std::string_view name, const json& payload) {
  (void)events.emit(name, host::Value(payload.dump()));
}

awaitable<void> device_session_loop(std::shared_ptr<MqttSessions> sessions, SessionStart start) {
  auto session = std::make_shared<DeviceSession>(std::move(sessions), std::move(start));
  co_await session->run();
}

}  // namespace corvane::sessions
