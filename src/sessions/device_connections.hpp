#pragma once
// DeviceConnections: the live connection state of the console, one instance per
// process, created at start-up and shared by reference count. Per broker (keyed by the
// devices' saved `ip_address` text, the broker key) its MQTT client handles, the
// notifier of its session task, its grace token and grace queue and, behind the
// connections lock, its stored MQTT event loop; per device its link state and the
// subscriptions queued until its broker connects; per (device id, topic) the owners
// holding a subscription.
//
// The process-wide tables the sessions share with connection supervision live here
// too, so there is exactly one of each: ActiveTopicSet, the connection state last
// reported to the front end, the boot-ready times, the pulse answer times and the ping
// failure counts, the connection-event counter, and the value cache with its revisions
// and pending updates (`values`).
//
// Every map is sharded; an operation locks one shard for one lookup or change.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/cancellation.hpp"
#include "core/clock.hpp"
#include "core/notifier.hpp"
#include "core/sharded_map.hpp"
#include "mqtt/client.hpp"
#include "sessions/mqtt_client_handle.hpp"
#include "sessions/topic_key.hpp"
#include "sessions/topic_values.hpp"

namespace corvane::sessions {

// One device's connection state.
struct LinkState {
  Clock::TimePoint since;                         // last change of `connected` (or creation)
  std::optional<Clock::TimePoint> last_activity;  // from the first connect on
  std::uint64_t seq = 0;                          // connection-event number of that change
  std::uint32_t reconnect_attempts = 0;           // saturating
  bool connected = false;
};

// A publish held while its broker is in a grace period. Nothing starts grace periods
// in this build, so the queue stays empty; the form is kept for the publish path.
struct HeldPublish {
  std::string device_id;
  std::string device_name;
  std::string topic;
  std::string payload;
  std::uint8_t qos = 0;
  bool retain = false;
  Clock::TimePoint expires_at;
};

// What the connection-task registry and the connect guard add to a broker's teardown
// and to the graceful shutdown. Filled by those parts as they register; an empty slot
// is skipped.
struct BrokerTaskHooks {
  // Aborts the broker's session task and forgets its connect guard and supervision
  // entries (start time, heartbeat, restart-pending flag).
  std::function<void(const std::string& broker_key)> forget_broker_tasks;
  // Shutdown: aborts every session task without waiting.
  std::function<void()> abort_all_session_tasks;
  // Shutdown: cancels the background shutdown token of the monitor tasks.
  std::function<void()> cancel_background_tasks;
  // Shutdown: clears the session start-time, heartbeat and restart-pending tables.
  std::function<void()> clear_supervision_tables;
};

class DeviceConnections {
 public:
  using ClientList = std::vector<std::shared_ptr<MqttClientHandle>>;

  // `clock` must outlive the state (the process clock for the console).
  static std::shared_ptr<DeviceConnections> create(Clock& clock = default_clock());
  explicit DeviceConnections(Clock& clock, CacheLimits limits = {});
  DeviceConnections(const DeviceConnections&) = delete;
  DeviceConnections& operator=(const DeviceConnections&) = delete;

  Clock& clock() const { return clock_; }

  // The next value of the one connection-event counter; the first is 0.
  std::uint64_t next_connection_seq() { return connection_seq_.fetch_add(1); }

  // Per broker key.
  ShardedMap<std::string, ClientList> clients_by_broker;
  ShardedMap<std::string, std::shared_ptr<Notifier>> session_notifiers;
  ShardedMap<std::string, CancellationToken> grace_tokens;
  ShardedMap<std::string, std::vector<HeldPublish>> grace_queues;
  // Per device id.
  ShardedMap<std::string, LinkState> link_states;
  ShardedMap<std::string, std::set<std::string>> queued_subscriptions;
  // Per (device id, topic): the owner names holding it; an entry is never empty.
  ShardedMap<TopicKey, std::set<std::string>, TopicKeyHash> topic_owners;

  // The connections lock: the only lock here that suspends a waiting task. It guards
  // `event_loops`; hold it around one operation on that map only.
  AsyncMutex connections_lock;
  std::map<std::string, std::shared_ptr<mqtt::EventLoop>> event_loops;

  // The pairs some owner holds: only these get pending updates and reach the pages,
  // and the cache never evicts them.
  TopicKeySet active_topics;
  // Device id -> the connected flag last reported to the front end; a missing entry
  // counts as not connected.
  ShardedMap<std::string, bool> reported_connection_states;
  // Device id -> when the session last handled a publish with the unit's boot
  // metadata complete.
  ShardedMap<std::string, Clock::TimePoint> boot_ready_times;
  // Device id -> when its unit last answered a keep-alive pulse, or completed its boot
  // metadata: a sign that its session is live, whether or not the unit sends values.
  ShardedMap<std::string, Clock::TimePoint> pulse_last_seen;
  // Device id -> consecutive failed pings.
  ShardedMap<std::string, std::uint32_t> ping_failure_counts;

  TopicValues values;
  BrokerTaskHooks task_hooks;

 private:
  Clock& clock_;
  std::atomic<std::uint64_t> connection_seq_{0};
};

}  // namespace corvane::sessions
