#pragma once
// TopicValues: the newest accepted value of every unit topic, with its revision, and
// the pending updates that carry watched values to the front end.
//
// The value cache is bounded (one value at most 1 MiB, the whole cache at most 15,000
// values and 128 MiB, counted as device id + topic + payload bytes). A write that
// would break a bound first runs an eviction sweep (at most one a second,
// process-wide) over the values no window watches; a value that still does not fit
// is refused, the previous value of its topic stays, and the front end is told with
// `mqtt_data_error` (at most one report every 10 s).
//
// Every accepted value takes the next number of one counter shared by all units and
// topics (its revision) and, when its pair is watched, one pending update per pair
// waits for the batch loop. A run of values (what a session read off the wire in one
// go) is recorded under one hold of the cache lock, with one reading of the clock,
// and its pending updates are queued under one hold of the pending lock. Each cached
// topic keeps whether it is watched, noted against the ActiveTopicSet's version, so a
// recording looks the pair up once. Locks, never taken in the other order: the cache
// lock (it also guards the byte and entry accounting), then the pending lock.
//
// Any thread. Import/export progress values expire on tasks of the executor given
// to `attach`.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/unordered_map.hpp>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "host/events.hpp"
#include "host/value.hpp"
#include "sessions/delivery_counters.hpp"
#include "sessions/pending_queue.hpp"
#include "sessions/topic_key.hpp"
#include "sessions/topic_update_json.hpp"

namespace corvane::sessions {

// The check of every received payload before it is stored: at most 900,000 bytes
// (tested first, whatever the content), and UTF-8. The error texts say the previous
// value is now stale.
inline constexpr std::size_t k_max_wire_payload = 900'000;
Result<std::string> check_payload(std::string bytes);
// check_payload's reason for a payload over the limit.
inline constexpr std::string_view k_payload_too_large =
    "MQTT payload exceeds the supported 900000-byte limit; previous data is stale";

enum class TopicSource : std::uint8_t { mqtt = 0, snapshot = 1, reconcile = 2 };
std::string_view source_name(TopicSource source);

// The revision record of one pair.
struct TopicRevision {
  std::optional<std::uint64_t> received_at;        // ms since the epoch of the last wire value
  std::optional<std::uint64_t> received_sequence;  // its receive sequence
  std::uint64_t revision = 0;
  std::uint64_t accounted_size = 0;  // device id + topic + payload bytes
  bool retain = false;
  TopicSource source = TopicSource::mqtt;
};

// Of another pair's record: what a snapshot copy takes over when it has none.
struct PriorReceipt {
  std::optional<std::uint64_t> received_at;
  std::optional<std::uint64_t> received_sequence;
  bool retain = false;
};

// One update written for delivery: its `TopicUpdate` text and what the delivery
// checks read of it.
struct SerializedUpdate {
  std::string topic;
  std::uint64_t revision = 0;
  bool snapshot = false;  // written as a snapshot
  std::string text;
};

// The `TopicUpdate` fields of a cached value with its revision record.
TopicUpdateFields topic_update_fields(std::string_view topic, std::string_view payload,
                                      const TopicRevision& revision, bool as_snapshot);

// The most values a session hands over in one run.
inline constexpr std::size_t k_received_run_limit = 256;

// One value off the wire, as a session hands it over: topic and payload already owned.
struct ReceivedValue {
  std::string topic;
  std::string payload;
  bool retain = false;
};

struct CacheLimits {
  std::uint64_t value_bytes = 1'048'576;
  std::uint64_t entries = 15'000;
  std::uint64_t bytes = 134'217'728;
  // A sweep frees down to these: the byte estimate at most `sweep_bytes` and fewer
  // than `sweep_entries` values, well below the capacity, so that a full cache does
  // not sweep again on the next write.
  std::uint64_t sweep_bytes = 100'663'296;
  std::uint64_t sweep_entries = 13'500;
  std::uint64_t large_value = 262'144;
  std::uint64_t sweep_spacing_ms = 1'000;
  std::uint64_t report_spacing_ms = 10'000;
  Clock::Duration import_export_hold = std::chrono::seconds(2);
};

class TopicValues {
  struct CachedTopic;

 public:
  // One hold of the cache lock for reading many pairs, each with one lookup (the batch
  // loop writes a whole tick under one). No value is recorded while it lives: keep it
  // to work that waits on nothing, and call nothing of the value cache that takes the
  // cache lock again.
  class Reading {
   public:
    struct Topic {
      std::string_view payload;
      const TopicRevision* revision = nullptr;
      bool watched = false;  // in the ActiveTopicSet
    };
    explicit Reading(const TopicValues& values);
    // The pair's cached value and revision; nothing when it has no value.
    std::optional<Topic> find(const TopicKey& key) const;
    std::optional<Topic> find(const TopicKeyView& key) const;
    // Whether an update written at `revision` may still go out, its device aside:
    // watched, cached, and still at the pair's revision.
    bool is_current(const TopicKeyView& key, std::uint64_t revision) const;

   private:
    template <class Key>
    std::optional<Topic> topic(const Key& key, const CachedTopic& cached) const;

    const TopicValues& values_;
    std::shared_lock<std::shared_mutex> lock_;
  };
  Reading reading() const { return Reading(*this); }

  // `active` and `reported` are the process-wide ActiveTopicSet and the reported
  // connection states; all three must outlive this.
  TopicValues(Clock& clock, const TopicKeySet& active,
              const ShardedMap<std::string, bool>& reported, CacheLimits limits = {});
  TopicValues(const TopicValues&) = delete;
  TopicValues& operator=(const TopicValues&) = delete;

  // Where refusals are reported and import/export watches run; once, at start-up.
  // Until then nothing is emitted and no watch starts.
  void attach(host::Events* events, boost::asio::any_io_executor executor);
  const CacheLimits& limits() const { return limits_; }

  // ---- the cache ----

  // The entry point for every value: from a unit, a snapshot or a reconcile. True
  // when recorded (cached with a new revision), false when refused.
  bool cache_topic_value(TopicKey key, std::string payload, TopicSource source, bool retain);
  // A value from the wire (source mqtt). It also ends any pending reconcile of the
  // pair, so a transient topic the unit published is never blanked afterwards.
  bool store_received_value(TopicKey key, std::string payload, bool retain);
  // A run of values of one unit from the wire, recorded in order as
  // `store_received_value` would one by one (the run shares one receive time); answers
  // how many were recorded. Takes the topics and payloads over.
  std::size_t store_received_values(const std::string& device_id, std::span<ReceivedValue> run);
  bool store_snapshot_value(TopicKey key, std::string payload);
  // Whether the accounting can take a value of `length` bytes for the pair.
  bool cache_has_room(const TopicKey& key, std::uint64_t length) const;
  std::optional<std::string> cached_value(const TopicKey& key) const;
  bool has_cached_value(const TopicKey& key) const;
  // Removes the pair's value, revision and pending update; with `expected`, only while
  // the pair's revision is exactly that. Answers whether a value was removed.
  bool forget_topic_value(const TopicKey& key, std::optional<std::uint64_t> expected = {});
  // Logs and emits a refusal, at most once per report spacing, process-wide.
  void report_cache_rejection(const TopicKey& key, std::uint64_t bytes, std::string_view message);
  // Forgets an import/export progress value once it stays unchanged for a full hold.
  void watch_import_export_value(TopicKey key);
  // Every cached pair of the device (copies).
  std::vector<TopicKey> cached_keys_of(const std::string& device_id) const;
  // Every cached pair (copies), for the supervisor's clean-up walk.
  std::vector<TopicKey> cached_keys() const;
  std::size_t cached_count() const;
  std::uint64_t accounted_bytes() const;

  // ---- revisions and pending updates ----

  // Writes the value and its new revision and, for a watched pair, queues it. False
  // when there is no room (counted as refused).
  bool enqueue_topic_update(TopicKey key, std::string payload, TopicSource source, bool retain,
                            std::optional<PriorReceipt> prior = std::nullopt);
  // Copies the cached value of `source` to `target` as a snapshot; answers the copy.
  std::optional<std::string> queue_cached_snapshot(const TopicKey& source, TopicKey target);
  std::optional<TopicRevision> revision_of(const TopicKey& key) const;
  // Appends the pair's `TopicUpdate` text and answers the revision written; nothing
  // when it has no value (nothing appended). `error` receives a writing failure.
  std::optional<std::uint64_t> append_topic_update(
      std::string& out, const TopicKey& key, bool as_snapshot,
      std::optional<std::string>* error = nullptr,
      std::optional<std::string_view> with_device_id = {}) const;
  // The same as a JSON value (tests, the urgent form and the metadata replay).
  std::optional<host::Value> topic_revision_json(const TopicKey& key, bool as_snapshot) const;
  // The next number of the one revision counter, for a topic release.
  std::uint64_t next_revision();

  PendingQueue& pending() { return pending_; }
  // Queues the pair's current revision as a snapshot (a new holder's first view).
  void requeue_topic_snapshot(TopicKey key);
  // Gives back the updates of a device group the batch loop did not emit.
  void requeue_batch_updates(const std::string& device_id,
                             const std::vector<SerializedUpdate>& updates);
  // Hands back an update the batch loop did not take this cycle.
  void defer_pending_update(PendingUpdate update, bool to_front);
  // Drops pending updates of pairs no longer watched.
  void prune_delivery_state();
  // Whether a written update may still go out: watched, its device reported
  // connected, cached, and still at the pair's revision.
  bool is_update_current(const std::string& device_id, const SerializedUpdate& update) const;
  bool is_active(const TopicKey& key) const { return active_.contains(key); }
  // The ActiveTopicSet's version: unchanged, no pair started or stopped being watched.
  std::uint64_t active_version() const { return active_.version(); }
  bool is_reported_connected(const std::string& device_id) const;

  DeliveryCounters& counters() { return counters_; }
  const DeliveryCounters& counters() const { return counters_; }
  void note_wire_receipt(std::uint64_t length, bool retained);
  // The statistics object of the diagnostics, keys in ascending order.
  host::Value delivery_stats(const std::optional<std::string>& device_id) const;

  // ---- resets of transient topics ----

  // The marker of a pair whose value a reset dropped and whose reconcile is due.
  void set_transient_marker(const TopicKey& key, std::uint64_t generation);
  // Removes the marker when it still holds `generation`; true when it did.
  bool take_transient_marker(const TopicKey& key, std::uint64_t generation);
  void drop_transient_marker(const TopicKey& key);
  std::uint64_t next_reset_generation() { return ++reset_generation_; }

  // The eviction sweep (skipped when another ran within the sweep spacing); answers
  // how many values it evicted.
  std::size_t run_eviction_sweep();

 private:
  struct CachedTopic {
    std::string payload;
    TopicRevision revision;
    // Whether the pair is watched, as of the ActiveTopicSet's version `active_seen`
    // (0: not looked yet).
    std::uint64_t active_seen = 0;
    bool active = false;
    PendingQueue::Slot pending_slot;
  };
  // Node-based (an entry never moves while cached: a run's pending pushes point into
  // it), and its bucket choice takes no division, which every received value pays.
  using TopicMap = boost::unordered_map<TopicKey, CachedTopic, TopicKeyHash, TopicKeyEqual>;
  // One hold of the cache lock: its clock reading and what it adds to the counters.
  struct Run {
    std::uint64_t now = 0;
    std::uint64_t active_version = 0;
    std::uint64_t revision = 0;  // the next revision
    std::uint64_t received = 0;  // the last receive sequence handed out
    std::uint64_t created = 0;
    std::uint64_t updated = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t cleared = 0;
  };
  enum class Recorded { yes, no_room };

  std::uint64_t now_ms() const;
  bool claim(std::atomic<std::uint64_t>& stamp, std::uint64_t spacing);
  // Under the cache lock: whether a value accounted at `size` fits in place of one
  // accounted at `old_size` (0: the pair has none).
  bool room_fits(std::uint64_t old_size, std::uint64_t size) const;
  // Under the cache lock: starts and ends a run (the end queues its pending updates
  // and adds its counts).
  Run begin_run() const;
  void end_run(Run& run);
  // Under the cache lock: records one value of the pair (`device_id`, `topic`) whose
  // hash is `hash`; a refusal is counted only with `count_refusal`. Takes `topic` over
  // when the pair is new. `found` is the pair's entry when the caller looked it up
  // already under this hold; without it the pair is looked up here.
  Recorded record_locked(Run& run, const std::string& device_id, std::string& topic,
                         std::size_t hash, std::string&& payload, TopicSource source, bool retain,
                         const std::optional<PriorReceipt>& prior, bool count_refusal,
                         TopicMap::value_type* found = nullptr);
  // `cache_topic_value` for a run of values of one unit and one source.
  std::size_t cache_topic_values(const std::string& device_id, std::span<ReceivedValue> run,
                                 TopicSource source);
  bool forget_locked(const TopicKey& key, std::optional<std::uint64_t> expected);
  template <class F>
  bool read_topic(const TopicKey& key, F&& fn) const;

  Clock& clock_;
  const TopicKeySet& active_;
  const ShardedMap<std::string, bool>& reported_;
  CacheLimits limits_;

  mutable std::shared_mutex cache_mutex_;  // the cache lock
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
  TopicMap topics_;
  std::vector<PendingQueue::Push> run_pushes_;  // the current run's pending updates
  PendingQueue pending_;
  DeliveryCounters counters_;
  std::uint64_t revision_counter_ = 1;  // the next revision; under the cache lock
  std::atomic<std::uint64_t> last_sweep_at_{0};
  std::atomic<std::uint64_t> last_rejection_report_at_{0};
  TopicKeySet import_export_watch_;
  ShardedMap<TopicKey, std::uint64_t, TopicKeyHash> transient_markers_;
  std::atomic<std::size_t> transient_marker_count_{0};
  std::atomic<std::uint64_t> reset_generation_{0};

  std::mutex attach_mutex_;
  host::Events* events_ = nullptr;
  std::optional<boost::asio::any_io_executor> executor_;
};

}  // namespace corvane::sessions
