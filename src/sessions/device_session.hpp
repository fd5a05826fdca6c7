#pragma once
// The state and steps of one unit's broker session, private to the sessions area: the
// connection cycle and its merged channel (device_session_loop.cpp), the keep-alive
// pulse with its watchdog and silence rule (session_pulse.cpp), incoming publishes
// (session_publishes.cpp), the page's writes across cycles (session_writes.cpp), and the
// saved-login, unit-session and boot-metadata checks (session_validation.cpp).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/notifier.hpp"
#include "core/task_group.hpp"
#include "mqtt/client.hpp"
#include "sessions/connection_reports.hpp"
#include "sessions/connection_topics.hpp"
#include "sessions/device_session_loop.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/repeated_fault.hpp"
#include "sessions/session_handlers.hpp"
#include "sessions/session_hooks.hpp"
#include "sessions/tolerance_profile.hpp"
#include "sessions/topic_values.hpp"
#include "sessions/write_failures.hpp"

namespace corvane::sessions {

using PollResult = Result<mqtt::Event, mqtt::ConnectionError>;

// The request queue of a session's client; the page's writes held from one client for the
// next are as many at most, and the next client's queue is made that much larger.
inline constexpr std::size_t k_session_request_capacity = 2048;

// One item of the merged channel of a cycle. The broker's events come as one batch per
// poll (what the client had read by then, in order; an error is the batch's last), so
// a burst crosses the channel with one wake-up, not one per message.
struct SessionInput {
  enum class Source { broker, notified, check_tick, pulse_tick, credential_tick, verdict };
  Source source = Source::broker;
  std::vector<PollResult> broker;
  std::optional<AgentVerdict> verdict;
};

class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
 public:
  DeviceSession(std::shared_ptr<MqttSessions> sessions, SessionStart start)
      : sessions_(std::move(sessions)),
        connections_(sessions_->connections()),
        clock_(connections_.clock()),
        start_(std::move(start)),
        own_id_(start_.device.id),
        own_name_(start_.device.name),
        reports_(start_.options.client_id),
        notifier_(start_.notifier ? start_.notifier : std::make_shared<Notifier>()) {
    records::GroupsData own;
    own.groups.emplace_back().devices.push_back(start_.device);
    known_groups_ = std::make_shared<const records::SavedGroups>(std::move(own));
  }

  boost::asio::awaitable<void> run();

 private:
  // ---- one connection cycle ----
  boost::asio::awaitable<bool> set_up_cycle();
  void subscribe_metadata_topics();
  void restore_subscriptions();
  std::optional<Clock::TimePoint> broker_deadline() const;
  boost::asio::awaitable<void> main_loop();
  boost::asio::awaitable<bool> on_input(SessionInput input);
  boost::asio::awaitable<bool> on_broker_batch(std::vector<PollResult> batch);
  boost::asio::awaitable<bool> on_broker(PollResult result);
  boost::asio::awaitable<void> on_connack();
  boost::asio::awaitable<void> on_puback(const mqtt::Event& event);
  bool on_connection_error(const mqtt::ConnectionError& error);
  void end_cycle_fatally(const mqtt::ConnectionError& error);
  // Tells the page of a refusal or a repeated fault, once per kind (ConnectionReports).
  void report_connection_error(const std::optional<std::string>& text);
  // A topic the set-up subscribes, with what a refusal of its request prints.
  struct SetUpTopic {
    std::string topic;
    mqtt::QoS qos = mqtt::QoS::at_most_once;
    std::function<void(const std::string& error)> refused;
  };
  // Subscribes the topics this connection of the client does not hold yet, in few
  // packets, without waiting; the topics of a packet the client refuses are left to a
  // later request.
  void subscribe_once(std::vector<SetUpTopic> topics);
  boost::asio::awaitable<bool> disconnect_and_decide();
  // The console still wants the session while its notifier stands for its address: the
  // disconnect, a teardown and the shutdown take it away, a newer session replaces it.
  bool still_wanted() const;
  // Completes once the session is no longer wanted, never before.
  boost::asio::awaitable<void> until_unwanted();
  // Ends the cycle's coroutines, then the client's; done twice, the second does nothing.
  boost::asio::awaitable<void> stop_cycle();
  // Removes the address's client list if it is this session's, not a newer session's.
  void remove_own_clients();
  void exit_steps();

  // ---- the page's writes across cycles ----
  // After stop_cycle: of what the stopped client leaves, the QoS 2 writes it left
  // unconfirmed are told and the writes it could not send are held for the next client.
  boost::asio::awaitable<void> keep_left_writes();
  // Hands the held writes to the new client, before the page can make others on it.
  void send_held_writes(mqtt::MqttClient& client);
  void tell_unconfirmed(const std::vector<mqtt::UnconfirmedPublish>& publishes);
  void tell_write_failed(const mqtt::PublishOrigin& origin, const std::string& topic,
                         std::string_view reason);
  // Tells each held write why it will not go out, with one log line counting them.
  void drop_held_writes(WriteEnd end);
  // Why held writes go nowhere when the session ends without deciding it itself.
  WriteEnd unasked_end() const;
  boost::asio::awaitable<void> end_writes(WriteEnd end);

  // ---- the pulse, the watchdog and the silence rule ----
  void publish_pulse(bool periodic, bool initial);
  void pulse_failed(const std::string& error);
  // The unit answered a pulse (or completed its boot metadata): every device of the
  // session is live now, whether or not its unit sends values.
  void note_unit_answered();
  boost::asio::awaitable<void> silence_rule();

  // ---- incoming publishes ----
  // Takes the topic and payload over.
  boost::asio::awaitable<void> handle_publish(mqtt::Publish& publish);
  // The signs of life of a data value (publish times, ping failures, link activity,
  // boot readiness), unless a value of this batch already noted them with the device
  // connected and nothing else was handled since. False while the readiness gate may
  // still open: then every value checks it again.
  bool life_noted_ = false;
  bool heard_in_batch_ = false;  // the session heartbeat was recorded for this batch
  void notify_rejected(std::size_t bytes, const std::string& topic, const std::string& reason);
  // A publish the client read past, over the packet size limit.
  void on_oversized(const mqtt::OversizedPublish& publish);
  // ---- the saved login and the boot metadata ----
  bool own_uses_agent() const { return records::uses_corvane_auth(start_.device.auth_mode); }
  void note_boot_topic(const std::string& topic);
  boost::asio::awaitable<void> saved_device_pass(const nlohmann::json& record, bool with_log);
  boost::asio::awaitable<void> refuse_device(const records::Device& device,
                                             const std::string& reason);
  boost::asio::awaitable<bool> on_credential_tick();
  boost::asio::awaitable<bool> legacy_periodic_check();
  void agent_periodic_check();
  boost::asio::awaitable<void> on_verdict(const AgentVerdict& verdict);
  boost::asio::awaitable<void> agent_rejected(const AgentVerdict& verdict);
  bool validate_agent_session_now();
  void boot_wait();
  boost::asio::awaitable<void> on_session_connected(const std::string& device_id,
                                                    const std::string& name, std::uint32_t role);
  boost::asio::awaitable<void> on_session_disconnected(const std::string& device_id);
  bool store_value(const std::string& device_id, const std::string& topic,
                   const std::string& payload, bool retain);
  // A plain data value waits in its unit's run until the burst ends: the runs go into
  // the cache before the loop waits or handles anything but another publish.
  void stage_value(const std::string& device_id, std::string topic, std::string payload,
                   bool retain);
  void store_staged_values();
  void deliver_critical(const std::string& device_id, const std::string& topic);
  boost::asio::awaitable<std::vector<std::string>> metadata_targets(bool own_device_fallback);
  boost::asio::awaitable<void> record_metadata(const std::string& device_id,
                                               records::DeviceMetadataUpdate update);

  // ---- helpers ----
  static void emit_text(host::Events& events, std::string_view name, const nlohmann::json& payload);
  // The saved groups, or why they are not known; a successful load also becomes the
  // session's known groups.
  boost::asio::awaitable<GroupsLoad> load_groups();
  // The devices saved at the unit's address; while the groups cannot be loaded or read,
  // those of the known groups: an unreadable file never reads as deleted devices.
  boost::asio::awaitable<std::vector<std::string>> devices_for_ip();
  // Of those, the ones the session serves: a device without a link state was disconnected
  // by the user (or never asked for), and hears nothing of the unit until a connect gives
  // it one again. The unit's signs of life are still noted for it, so that it passes the
  // readiness checks as soon as it is served again, however quiet its unit.
  boost::asio::awaitable<std::vector<std::string>> served_devices();
  bool serves(const std::string& device_id) const;
  void refresh_served_devices();
  void set_state(const std::string& device_id, bool connected, const std::string& message);
  void touch_link_activity(const std::string& device_id);
  bool is_connected(const std::string& device_id) const;
  // Served and not connected: the readiness checks may announce it.
  bool awaits_connect(const std::string& device_id) const;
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
  // The page's writes the last client could not send (or sent at QoS 1 without a PUBACK),
  // in the order they go out on the next one; bounded, the oldest past the bound told.
  std::deque<mqtt::PublishRequest> held_writes_;
  std::optional<WriteEnd> write_end_;  // why the session decided to end
  std::optional<std::string> previous_disconnect_reason_;
  // When each topic's rejected payload was last told: a flood of them tells one a topic
  // every 10 s, while two topics refused together are each told.
  std::map<std::string, Clock::TimePoint> data_errors_told_at_;
  ConnectionReports reports_;
  // A transient error with the cause of the one before, soon after it: the client would
  // only meet it again at once, so the cycle ends and the back-off follows.
  RepeatedFaultWatch repeated_faults_;
  // The session's stop signal for its whole life (SessionStart).
  std::shared_ptr<Notifier> notifier_;

  boost::asio::any_io_executor strand_;
  // Per cycle.
  std::optional<mqtt::MqttClient> client_;
  std::shared_ptr<mqtt::EventLoop> loop_;
  std::unique_ptr<TaskGroup> cycle_tasks_;
  std::shared_ptr<Channel<SessionInput>> inputs_;
  std::weak_ptr<MqttClientHandle> own_clients_;  // what the cycle put in the client table
  std::optional<std::string> last_error_text_;
  bool no_reconnect_ = false;
  bool pub_ack_ready_ = false;
  BootReadiness boot_;
  Clock::TimePoint cycle_started_at_{};
  Clock::TimePoint last_incoming_at_{};
  bool connack_seen_ = false;
  bool cycle_connected_ = false;  // a CONNACK came in this cycle: a later one is a reconnect
  // The first error since the client was last connected: the cause of its reconnect.
  std::optional<std::string> reconnect_cause_;
  std::vector<std::string> cycle_queued_topics_;  // the queued topics the set-up subscribed
  // Subscribed on the client's current connection, shared with its handle in the tables.
  std::shared_ptr<ConnectionTopics> connection_topics_;
  bool closed_by_console_ = false;  // the cycle ended with the close this console asked for
  std::optional<Clock::TimePoint> awaiting_since_;  // first pulse since the last packet
  std::shared_ptr<std::optional<Clock::TimePoint>> pending_ping_sent_;
  std::shared_ptr<std::vector<std::string>> session_devices_;  // replaced every 2 s
  // Those of them served, as of the broker's last batch or the last replacement.
  std::vector<std::string> served_devices_;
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
  // The groups as last read (at first the own device alone), across cycles: the store's
  // copy that every session shares, of which a session only looks up its own devices.
  SharedSavedGroups known_groups_;
};

}  // namespace corvane::sessions
