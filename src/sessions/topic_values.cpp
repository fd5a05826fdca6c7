/*
 * Values from the wire, a snapshot or a reconcile all end in record_locked, under an exclusive
 * hold of the cache lock framed by begin_run and end_run. begin_run copies the shared counters
 * into a Run, record_locked advances those copies and collects pushes for watched pairs, and
 * end_run writes the counters back and queues the pushes. cache_topic_values repeats that frame
 * over a run of values, leaving it to sweep when the cache is full and to report refusals once the
 * lock is free. Readers take the lock shared, through read_topic for one pair or a Reading for
 * many.
 */
#include "sessions/topic_values.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <type_traits>

#include "core/logging.hpp"
#include "core/task.hpp"
#include "records/text_trim.hpp"

namespace corvane::sessions {
namespace {

// Clamps at zero, so a clock that stepped back gives an age of 0 instead of a huge wrapped number:
// 5 minus 9 answers 0.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The test subtracts from the maximum instead of adding first, so the comparison itself cannot
// overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Has to count the same bytes as the size computed in record_locked, or cache_has_room would
// answer for a different total.
std::uint64_t key_bytes(const TopicKey& key) { return key.device_id.size() + key.topic.size(); }

// Whether the payload is empty or white space only. A first byte that is printable
// ASCII other than a space settles it without decoding the text.
bool is_blank(std::string_view payload) {
  if (!payload.empty()) {
    const auto first = static_cast<unsigned char>(payload.front());
    // Control bytes, the space and everything from 0x7F up decide nothing here and go to the full
    // trim.
    if (first > 0x20 && first < 0x7F) return false;
  }
  return records::trim_white_space(payload).empty();
}

// Whether the topic carries import/export progress ("importExport" in its text). Every
// received value asks, so the search is for the rare capital 'E' alone first.
bool is_import_export_topic(std::string_view topic) {
  constexpr std::string_view k_marker = "importExport";
  constexpr std::size_t k_at = 6;  // where the 'E' sits in the marker
  // An 'E' before index 6 cannot have "import" in front of it, and starting there keeps at - k_at
  // from going below zero. In "x/importExport" the 'E' is at 8, so the twelve characters from 2
  // are compared.
  std::size_t at = topic.find('E', k_at);
  while (at != std::string_view::npos) {
    if (topic.substr(at - k_at, k_marker.size()) == k_marker) return true;
    at = topic.find('E', at + 1);
  }
  return false;
}

}  // namespace

// Exactly 900,000 bytes still pass. UTF-8 is required because append_json_string refuses anything
// else, so such a value could be cached but not written out.
Result<std::string> check_payload(std::string bytes) {
  if (bytes.size() > k_max_wire_payload) {
    return Err(std::string(k_payload_too_large));
  }
  if (!is_utf8(bytes))
    return Err(std::string("MQTT payload is not valid UTF-8; previous data is stale"));
  return bytes;
}

std::string_view source_name(TopicSource source) {
  switch (source) {
    case TopicSource::mqtt: return "mqtt";
    case TopicSource::snapshot: return "snapshot";
    case TopicSource::reconcile: return "reconcile";
  }
  // Reached only by a number outside the enumerators; the switch has no default, so compilers can
  // warn when a new source is not handled.
  return "mqtt";
}

TopicValues::TopicValues(Clock& clock, const TopicKeySet& active,
                         const ShardedMap<std::string, bool>& reported, CacheLimits limits)
    : clock_(clock), active_(active), reported_(reported), limits_(limits) {}

// The lock pairs with the copies taken in report_cache_rejection and watch_import_export_value.
// The events pointer is not owned and must stay valid for as long as refusals can be reported.
void TopicValues::attach(host::Events* events, boost::asio::any_io_executor executor) {
  std::lock_guard lock(attach_mutex_);
  events_ = events;
  executor_ = std::move(executor);
}

std::uint64_t TopicValues::now_ms() const {
  const auto ms = clock_.epoch_millis();
  // A time before the epoch becomes 0; the cast alone would turn it into an enormous unsigned
  // value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A rate limiter without a lock. A stamp of 0 means never claimed, so the first call passes. With
// a spacing of 10,000 and a last claim at 50,000, a call at 59,999 is turned away and one at
// 60,000 wins.
bool TopicValues::claim(std::atomic<std::uint64_t>& stamp, std::uint64_t spacing) {
  const std::uint64_t now = now_ms();
  std::uint64_t last = stamp.load();
  for (;;) {
    if (last != 0 && saturating_sub(now, last) < spacing) return false;
    // When another thread claims first, the failed exchange reloads `last`, and the next pass
    // normally finds the spacing not yet over. A spurious failure just tries again.
    if (stamp.compare_exchange_weak(last, now)) return true;
  }
}

// A replacement gives its old bytes back before the new ones are counted: 100 bytes held, 40
// replaced by 60, makes 120. With 15,000 entries at the default limit a new pair is refused, while
// a replacement still passes the entry test.
bool TopicValues::room_fits(std::uint64_t old_size, std::uint64_t size) const {
  const bool entry_room = entries_ + (old_size == 0 ? 1 : 0) <= limits_.entries;
  return entry_room && saturating_add(saturating_sub(bytes_, old_size), size) <= limits_.bytes;
}

// The answer holds only for the moment of the call, since another thread may record before the
// caller does. The limit on a single value is not part of it.
bool TopicValues::cache_has_room(const TopicKey& key, std::uint64_t length) const {
  std::shared_lock lock(cache_mutex_);
  const auto it = topics_.find(key);
  const std::uint64_t old_size = it == topics_.end() ? 0 : it->second.revision.accounted_size;
  return room_fits(old_size, saturating_add(key_bytes(key), length));
}

// `fn` runs inside the shared hold, so it must copy out what it needs and must not call anything
// that takes the cache lock again.
template <class F>
bool TopicValues::read_topic(const TopicKey& key, F&& fn) const {
  std::shared_lock lock(cache_mutex_);
  const auto it = topics_.find(key);
  if (it == topics_.end()) return false;
  fn(it->second);
  return true;
}

bool TopicValues::cache_topic_value(TopicKey key, std::string payload, TopicSource source,
                                    bool retain) {
  // Only the topic is moved out of the key; device_id stays intact for the call below.
  ReceivedValue value{std::move(key.topic), std::move(payload), retain};
  return cache_topic_values(key.device_id, {&value, 1}, source) == 1;
}

// Suppose the second of three values finds the cache full: the first is published by end_run, the
// lock is released, the sweep runs, and a new hold starts again at index 1. If that value still
// does not fit it is refused, and the third gets its own chance.
std::size_t TopicValues::cache_topic_values(const std::string& device_id,
                                            std::span<ReceivedValue> run, TopicSource source) {
  struct Refusal {
    std::string topic;
    std::uint64_t length;
    const char* message;
  };
  // Refusals and import/export topics are only collected under the lock, because handling them
  // logs, emits events and starts tasks, and would take the cache lock again.
  std::vector<Refusal> refusals;
  std::vector<std::string> import_export;
  std::size_t recorded = 0;
  // The device's share of the hash is the same for the whole run, so it is computed once and
  // combined with each topic.
  const std::size_t device_hash = TopicKeyHash::device_part(device_id);
  std::size_t next = 0;
  bool retry = false;  // the value at `next` met a full cache: sweep, then try once more
  // The pairs of a window of the run are looked up together before any is recorded:
  // the lookups do not wait on each other, so their memory reads overlap instead of
  // each recording waiting for its own. Entries never move while cached, and nothing
  // is removed under the hold; a pair not found is looked up again when recorded (an
  // earlier value of the window may have added it).
  constexpr std::size_t k_window = 32;
  std::array<std::size_t, k_window> hashes{};
  std::array<TopicMap::value_type*, k_window> found{};
  while (next < run.size()) {
    {
      std::unique_lock lock(cache_mutex_);
      Run state = begin_run();
      std::size_t window_start = next;
      // Equal bounds make the first pass fill a new window. Pointers found under an earlier hold
      // are never reused, since the sweep in between may have erased their entries.
      std::size_t window_end = next;
      for (; next < run.size(); ++next) {
        if (next == window_end) {
          window_start = next;
          window_end = std::min(run.size(), next + k_window);
          for (std::size_t at = next; at < window_end; ++at) {
            const std::string& topic = run[at].topic;
            const std::size_t hash = TopicKeyHash::combine(device_hash, topic);
            hashes[at - next] = hash;
            const auto it = topics_.find(TopicKeyView{device_id, topic, hash});
            TopicMap::value_type* entry = it == topics_.end() ? nullptr : &*it;
            found[at - next] = entry;
            if (entry != nullptr) {
              // record_locked compares the cached payload with the new one, so its bytes are
              // requested ahead of time; this is a hint and changes no result.
              __builtin_prefetch(entry->second.payload.data());
              entry->second.pending_slot.prefetch();
            }
          }
        }
        const std::size_t slot = next - window_start;
        ReceivedValue& value = run[next];
        // Taken before the payload can be moved away, because the log line and the refusal still
        // need it.
        const std::uint64_t length = value.payload.size();
        // No sweep could make such a value fit, so it is refused at once and the run goes on with
        // the next one.
        if (length > limits_.value_bytes) {
          DeliveryCounters::bump(counters_.rejected);
          log::warn(log::target::mqtt,
                    "[MQTT][CACHE] Refusing to cache {} bytes for topic {} (limit {} bytes)",
                    length, value.topic, limits_.value_bytes);
          refusals.push_back(
              {value.topic, length,
               "MQTT value exceeds the cache payload limit; previous data is stale"});
          continue;
        }
        const bool watch = is_import_export_topic(value.topic);
        // The topic is copied before recording, because record_locked moves it into the map when
        // the pair is new. A recording that finds no room takes the copy back.
        if (watch) import_export.push_back(value.topic);
        // The room test is the recording's own first step: only when it finds no room
        // does the sweep run (outside the lock), and the recording is tried once more.
        const Recorded done =
            record_locked(state, device_id, value.topic, hashes[slot], std::move(value.payload),
                          source, value.retain, std::nullopt, retry, found[slot]);
        // On no_room neither topic nor payload has been moved, so the second attempt starts from
        // the same whole value.
        if (done == Recorded::no_room) {
          if (watch) import_export.pop_back();
          if (!retry) {
            // Leaves `next` where it is. On the second attempt this flag also becomes
            // count_refusal, so a value that fits after the sweep is not counted as rejected.
            retry = true;
            break;
          }
          refusals.push_back({value.topic, length,
                              "MQTT cache is at capacity; active values were preserved but this "
                              "update was rejected"});
        } else {
          ++recorded;
        }
        // Each value has its own single retry, whatever happened to the one before it.
        retry = false;
      }
      // Runs after a break as well, and must come before the lock is released: the collected
      // pushes point into map entries that the sweep could erase.
      end_run(state);
    }
    // The value is tried again even if the sweep was skipped for its spacing or freed nothing.
    if (retry) run_eviction_sweep();
  }
  for (const Refusal& refusal : refusals) {
    report_cache_rejection({device_id, refusal.topic}, refusal.length, refusal.message);
  }
  for (std::string& topic : import_export) {
    watch_import_export_value({device_id, std::move(topic)});
  }
  return recorded;
}

bool TopicValues::store_received_value(TopicKey key, std::string payload, bool retain) {
  ReceivedValue value{std::move(key.topic), std::move(payload), retain};
  return store_received_values(key.device_id, {&value, 1}) == 1;
}

std::size_t TopicValues::store_received_values(const std::string& device_id,
                                               std::span<ReceivedValue> run) {
  // The count spares the wire path one map lookup per value while no reset is waiting. Markers are
  // dropped before recording, so they go even when the value is then refused.
  if (transient_marker_count_.load(std::memory_order_relaxed) != 0) {
    for (const ReceivedValue& value : run) drop_transient_marker({device_id, value.topic});
  }
  return cache_topic_values(device_id, run, TopicSource::mqtt);
}

bool TopicValues::store_snapshot_value(TopicKey key, std::string payload) {
  return cache_topic_value(std::move(key), std::move(payload), TopicSource::snapshot, false);
}

std::optional<std::string> TopicValues::cached_value(const TopicKey& key) const {
  std::optional<std::string> out;
  read_topic(key, [&](const CachedTopic& cached) { out = cached.payload; });
  return out;
}

bool TopicValues::has_cached_value(const TopicKey& key) const {
  std::shared_lock lock(cache_mutex_);
  return topics_.contains(key);
}

std::vector<TopicKey> TopicValues::cached_keys_of(const std::string& device_id) const {
  std::vector<TopicKey> out;
  std::shared_lock lock(cache_mutex_);
  // Keys are not grouped by device, so this walks the whole cache under the shared lock.
  for (const auto& [key, cached] : topics_) {
    if (key.device_id == device_id) out.push_back(key);
  }
  return out;
}

std::vector<TopicKey> TopicValues::cached_keys() const {
  std::vector<TopicKey> out;
  std::shared_lock lock(cache_mutex_);
  out.reserve(topics_.size());
  for (const auto& [key, cached] : topics_) out.push_back(key);
  return out;
}

std::size_t TopicValues::cached_count() const {
  std::shared_lock lock(cache_mutex_);
  return topics_.size();
}

std::uint64_t TopicValues::accounted_bytes() const {
  std::shared_lock lock(cache_mutex_);
  return bytes_;
}

// Makes one attempt only: a full cache leads to no sweep and no report here, just the counters and
// a false answer.
bool TopicValues::enqueue_topic_update(TopicKey key, std::string payload, TopicSource source,
                                       bool retain, std::optional<PriorReceipt> prior) {
  // Hashed before the lock is taken to keep the hold short.
  const std::size_t hash = TopicKeyHash{}(key);
  std::unique_lock lock(cache_mutex_);
  Run state = begin_run();
  const Recorded done = record_locked(state, key.device_id, key.topic, hash, std::move(payload),
                                      source, retain, prior, true);
  end_run(state);
  return done == Recorded::yes;
}

// The counters can be kept as plain copies because the caller holds the lock exclusively until
// end_run; nothing else may advance them in between.
TopicValues::Run TopicValues::begin_run() const {
  Run run;
  run.now = now_ms();
  run.active_version = active_.version();
  run.revision = revision_counter_;
  run.received = counters_.received.load(std::memory_order_relaxed);
  return run;
}

// Needs the exclusive lock: a run works on its own copy of the counter, and end_run would
// overwrite a number handed out meanwhile, so that it would be given twice.
std::uint64_t TopicValues::next_revision() {
  std::unique_lock lock(cache_mutex_);
  return revision_counter_++;
}

void TopicValues::end_run(Run& run) {
  // Only recordings, all under the cache lock, hand out revisions and receive
  // sequences.
  revision_counter_ = run.revision;
  counters_.received.store(run.received, std::memory_order_relaxed);
  if (run.created != 0) DeliveryCounters::bump(counters_.created, run.created);
  if (run.updated != 0) DeliveryCounters::bump(counters_.updated, run.updated);
  if (run.unchanged != 0) DeliveryCounters::bump(counters_.unchanged, run.unchanged);
  if (run.cleared != 0) DeliveryCounters::bump(counters_.cleared, run.cleared);
  if (run_pushes_.empty()) return;
  if (const std::size_t merged = pending_.push_all(run_pushes_, run.now)) {
    DeliveryCounters::bump(counters_.coalesced_receipts, merged);
  }
  // Clearing keeps the capacity, so later runs reuse the same buffer.
  run_pushes_.clear();
}

// Nothing is changed before the room test, so a refusal leaves the cache, the topic and the
// payload as they were. After it the steps cannot refuse: value, revision, accounting, then the
// pending push.
TopicValues::Recorded TopicValues::record_locked(Run& run, const std::string& device_id,
                                                 std::string& topic, std::size_t hash,
                                                 std::string&& payload, TopicSource source,
                                                 bool retain,
                                                 const std::optional<PriorReceipt>& prior,
                                                 bool count_refusal, TopicMap::value_type* found) {
  // The pair's one lookup: its value, revision, watched flag and pending slot.
  if (found == nullptr) {
    const auto it = topics_.find(TopicKeyView{device_id, topic, hash});
    if (it != topics_.end()) found = &*it;
  }
  const bool had_value = found != nullptr;
  const std::uint64_t old_size = had_value ? found->second.revision.accounted_size : 0;
  // Must be computed here, before topic and payload are moved from.
  const std::uint64_t size = device_id.size() + topic.size() + payload.size();
  if (!room_fits(old_size, size)) {
    if (count_refusal) {
      DeliveryCounters::bump(counters_.cache_rejections);
      DeliveryCounters::bump(counters_.rejected);
    }
    return Recorded::no_room;
  }
  if (!had_value) {
    CachedTopic fresh;
    fresh.revision.retain = retain;
    fresh.revision.source = source;
    found = &*topics_.emplace(TopicKey{device_id, std::move(topic), hash}, std::move(fresh)).first;
  }
  CachedTopic& entry = found->second;
  // An equal payload keeps the stored text but still takes a new revision below.
  const bool changed = !had_value || entry.payload != payload;
  if (source == TopicSource::mqtt) {
    // Picks exactly one of the three counts for a wire value; `cleared` is counted on top of it.
    // Both must precede the move of the payload, which is_blank still reads.
    ++(!had_value ? run.created : changed ? run.updated : run.unchanged);
    if (is_blank(payload)) ++run.cleared;
  }
  if (changed) entry.payload = std::move(payload);

  TopicRevision& revision = entry.revision;
  // Any update written from the pair's earlier revision stops being current from here on, even if
  // the payload did not change.
  revision.revision = run.revision++;
  revision.source = source;
  revision.retain = retain;
  if (source == TopicSource::mqtt) {
    // Only wire values set the receipt. Snapshots and reconciles leave an earlier one standing, so
    // it keeps telling when the unit last sent something.
    revision.received_at = run.now;
    revision.received_sequence = ++run.received;
  } else if (!revision.received_at && prior) {
    // Used only when the pair has no receipt of its own; the prior retain flag then replaces the
    // one passed in.
    revision.received_at = prior->received_at;
    revision.received_sequence = prior->received_sequence;
    revision.retain = prior->retain;
  }
  revision.accounted_size = size;
  // With a 4-byte device id and a 10-byte topic, replacing 6 payload bytes by 9 changes the size
  // from 20 to 23, so the total grows by 3.
  bytes_ = saturating_add(saturating_sub(bytes_, old_size), size);
  if (old_size == 0) ++entries_;

  // The version was read before this lookup. If the set changes during the run, the entry keeps
  // the older number and is looked up again next time.
  if (entry.active_seen != run.active_version) {
    entry.active = active_.contains(found->first);
    entry.active_seen = run.active_version;
  }
  if (entry.active) {
    run_pushes_.push_back(
        PendingQueue::Push{&found->first, revision.revision, &entry.pending_slot});
  }
  return Recorded::yes;
}

// With `expected`, a pair that has moved on keeps both its value and its pending update: expecting
// 7 while the record is at 8 removes nothing. Without it, the pending update goes even if no value
// is cached.
bool TopicValues::forget_locked(const TopicKey& key, std::optional<std::uint64_t> expected) {
  const auto it = topics_.find(key);
  bool removed = false;
  if (it != topics_.end() && (!expected || it->second.revision.revision == *expected)) {
    const std::uint64_t size = it->second.revision.accounted_size;
    bytes_ = saturating_sub(bytes_, size);
    if (size != 0) entries_ = saturating_sub(entries_, 1);
    topics_.erase(it);
    removed = true;
  }
  if (removed || !expected) pending_.remove(key);
  return removed;
}

bool TopicValues::forget_topic_value(const TopicKey& key, std::optional<std::uint64_t> expected) {
  std::unique_lock lock(cache_mutex_);
  return forget_locked(key, expected);
}

void TopicValues::report_cache_rejection(const TopicKey& key, std::uint64_t bytes,
                                         std::string_view message) {
  // The claim comes first, so a refusal met before `attach` also uses up the spacing.
  if (!claim(last_rejection_report_at_, limits_.report_spacing_ms)) return;
  log::error(log::target::mqtt, "{} (bytes={})", message, bytes);
  // The pointer is copied under the lock and used after it, so emitting does not hold up `attach`
  // or a starting watch.
  host::Events* events = nullptr;
  {
    std::lock_guard lock(attach_mutex_);
    events = events_;
  }
  if (events == nullptr) return;
  host::Value payload = host::Value::object();
  payload["bytes"] = bytes;
  payload["deviceId"] = key.device_id;
  payload["error"] = std::string(message);
  payload["topic"] = key.topic;
  if (auto sent = events->emit("mqtt_data_error", std::move(payload)); !sent) {
    log::error(log::target::mqtt, "Failed to report MQTT cache rejection: {}", sent.error());
  }
}

// The set admits one watch per pair; further values start none, because the running watch notices
// their revisions. The task keeps a bare `this`, so the object must outlive it.
void TopicValues::watch_import_export_value(TopicKey key) {
  if (!import_export_watch_.insert(key)) return;
  std::optional<boost::asio::any_io_executor> executor;
  {
    std::lock_guard lock(attach_mutex_);
    executor = executor_;
  }
  if (!executor) {
    // Without this the pair would count as watched for good, and no value after `attach` could
    // start a watch.
    import_export_watch_.erase(key);
    return;
  }
  // The watch ends by itself; nothing waits for it.
  (void)spawn(*executor, [this, key = std::move(key)]() -> boost::asio::awaitable<void> {
    std::optional<std::uint64_t> revision;
    if (auto record = revision_of(key)) revision = record->revision;
    // A value at revision 12 is forgotten after one hold if it is still at 12. If it has reached
    // 15 by then, the loop waits another full hold for 15. It ends when the value is gone.
    while (revision) {
      co_await clock_.sleep_for(limits_.import_export_hold);
      if (forget_topic_value(key, *revision)) break;
      revision.reset();
      if (auto record = revision_of(key)) revision = record->revision;
    }
    import_export_watch_.erase(key);
    // A value recorded after the forget but before the erase found the pair still in the set and
    // started no watch, so one is started for it here.
    if (has_cached_value(key)) watch_import_export_value(key);
  });
}

std::optional<std::string> TopicValues::queue_cached_snapshot(const TopicKey& source,
                                                              TopicKey target) {
  std::optional<std::string> payload;
  std::optional<PriorReceipt> prior;
  // The shared hold ends with this call, before enqueue_topic_update asks for the same lock
  // exclusively. A newer source value arriving in between is not copied.
  read_topic(source, [&](const CachedTopic& cached) {
    payload = cached.payload;
    prior = PriorReceipt{cached.revision.received_at, cached.revision.received_sequence,
                         cached.revision.retain};
  });
  if (!payload) return std::nullopt;
  // One text moves into the cache and the other is the answer.
  std::string copy = *payload;
  if (!enqueue_topic_update(std::move(target), std::move(copy), TopicSource::snapshot, false,
                            prior)) {
    return std::nullopt;
  }
  return payload;
}

std::optional<TopicRevision> TopicValues::revision_of(const TopicKey& key) const {
  std::optional<TopicRevision> out;
  read_topic(key, [&](const CachedTopic& cached) { out = cached.revision; });
  return out;
}

// The result only borrows its texts, so it must be used while topic and payload stay in place.
// `live` is true only for a wire value not written as a snapshot.
TopicUpdateFields topic_update_fields(std::string_view topic, std::string_view payload,
                                      const TopicRevision& revision, bool as_snapshot) {
  return TopicUpdateFields{topic,
                           payload,
                           revision.revision,
                           revision.received_at,
                           revision.received_sequence,
                           as_snapshot ? "snapshot" : source_name(revision.source),
                           revision.retain,
                           !as_snapshot && revision.source == TopicSource::mqtt};
}

// Payload and revision are read under one hold, so the answer is the revision of the text written.
// No answer means either no value or a failed write; only `error` tells them apart.
std::optional<std::uint64_t> TopicValues::append_topic_update(
    std::string& out, const TopicKey& key, bool as_snapshot, std::optional<std::string>* error,
    std::optional<std::string_view> with_device_id) const {
  std::optional<std::uint64_t> written;
  read_topic(key, [&](const CachedTopic& cached) {
    const TopicUpdateFields fields =
        topic_update_fields(key.topic, cached.payload, cached.revision, as_snapshot);
    // The namespace is spelled out because the plain name would find this member function.
    if (auto failed = sessions::append_topic_update(out, fields, with_device_id)) {
      if (error) *error = std::move(failed);
      return;
    }
    written = cached.revision.revision;
  });
  return written;
}

std::optional<host::Value> TopicValues::topic_revision_json(const TopicKey& key,
                                                            bool as_snapshot) const {
  std::string text;
  if (!append_topic_update(text, key, as_snapshot)) return std::nullopt;
  return host::Value::parse(text);
}

void TopicValues::requeue_topic_snapshot(TopicKey key) {
  // Only the revision is queued, not the payload.
  const auto record = revision_of(key);
  if (!record) return;
  pending_.push(key, record->revision, now_ms(), true);
}

void TopicValues::requeue_batch_updates(const std::string& device_id,
                                        const std::vector<SerializedUpdate>& updates) {
  // Counted once for each group handed back, however many updates it holds.
  DeliveryCounters::bump(counters_.queue_pressure);
  for (const SerializedUpdate& update : updates) {
    TopicKey key{device_id, update.topic};
    if (!active_.contains(key)) continue;
    const auto record = revision_of(key);
    if (!record) continue;
    // Queues the pair's present revision, not the one in the unsent update, whose text may be out
    // of date by now. Pairs no longer watched or cached were skipped above.
    pending_.push(key, record->revision, now_ms(), update.snapshot);
  }
}

void TopicValues::defer_pending_update(PendingUpdate update, bool to_front) {
  DeliveryCounters::bump(counters_.delivery_deferrals);
  pending_.defer(std::move(update), to_front);
}

void TopicValues::prune_delivery_state() {
  // Recordings queue their updates under this lock, so none can add one while the queue is
  // filtered.
  std::unique_lock lock(cache_mutex_);
  // Every record here has its value: nothing else to drop.
  pending_.retain_if([this](const TopicKey& key) { return active_.contains(key); });
}

bool TopicValues::is_reported_connected(const std::string& device_id) const {
  // A device with no reported state counts as not connected.
  return reported_.get(device_id).value_or(false);
}

bool TopicValues::is_update_current(const std::string& device_id,
                                    const SerializedUpdate& update) const {
  // Tested first, so a disconnected device costs neither hashing nor the cache lock.
  if (!is_reported_connected(device_id)) return false;
  const TopicKeyView key{device_id, update.topic,
                         TopicKeyHash::combine(TopicKeyHash::device_part(device_id), update.topic)};
  return reading().is_current(key, update.revision);
}

// The shared lock is held until the Reading is destroyed; payload views and revision pointers from
// `find` must not be kept beyond that.
TopicValues::Reading::Reading(const TopicValues& values)
    : values_(values), lock_(values.cache_mutex_) {}

template <class Key>
std::optional<TopicValues::Reading::Topic> TopicValues::Reading::topic(
    const Key& key, const CachedTopic& cached) const {
  // The watched flag noted at the last recording holds while the set's version stays.
  bool watched = cached.active;
  if (cached.active_seen != values_.active_.version()) {
    // The set is asked with an owning key, so a view is copied into one only when the version has
    // moved. The fresh answer is not stored in the entry, because the hold is only shared.
    if constexpr (std::is_same_v<Key, TopicKey>) {
      watched = values_.active_.contains(key);
    } else {
      watched = values_.active_.contains(
          TopicKey{std::string(key.device_id), std::string(key.topic), key.hash});
    }
  }
  return Topic{cached.payload, &cached.revision, watched};
}

std::optional<TopicValues::Reading::Topic> TopicValues::Reading::find(const TopicKey& key) const {
  const auto it = values_.topics_.find(key);
  if (it == values_.topics_.end()) return std::nullopt;
  return topic(key, it->second);
}

std::optional<TopicValues::Reading::Topic> TopicValues::Reading::find(
    const TopicKeyView& key) const {
  const auto it = values_.topics_.find(key);
  if (it == values_.topics_.end()) return std::nullopt;
  return topic(key, it->second);
}

bool TopicValues::Reading::is_current(const TopicKeyView& key, std::uint64_t revision) const {
  const auto cached = find(key);
  return cached && cached->watched && cached->revision->revision == revision;
}

void TopicValues::note_wire_receipt(std::uint64_t length, bool retained) {
  DeliveryCounters::bump(counters_.wire_publishes);
  DeliveryCounters::bump(counters_.wire_bytes, length);
  if (retained) DeliveryCounters::bump(counters_.wire_retained);
  counters_.last_wire_received_at.store(now_ms(), std::memory_order_relaxed);
}

// `device_id` narrows only the tracked count and the last receipt; the counters and pending
// figures cover all devices. The figures are read one after another, so they need not describe a
// single instant.
host::Value TopicValues::delivery_stats(const std::optional<std::string>& device_id) const {
  // Built sorted: the diagnostics write the keys of every object in ascending order.
  std::map<std::string, host::Value> members;
  counters_.each(
      [&](std::string_view name, std::uint64_t value) { members[std::string(name)] = value; });
  const std::uint64_t now = now_ms();
  const std::uint64_t wire = counters_.last_wire_received_at.load(std::memory_order_relaxed);
  members["lastWireReceivedAt"] = wire == 0 ? host::Value(nullptr) : host::Value(wire);
  members["dirtyTopics"] = pending_.size();
  const auto oldest = pending_.oldest_first_queued();
  members["oldestPendingAgeMs"] =
      oldest ? host::Value(saturating_sub(now, *oldest)) : host::Value(nullptr);
  std::uint64_t tracked = 0;
  std::optional<std::uint64_t> last_received;
  {
    std::shared_lock lock(cache_mutex_);
    for (const auto& [key, cached] : topics_) {
      if (device_id && key.device_id != *device_id) continue;
      ++tracked;
      const auto& at = cached.revision.received_at;
      if (at && (!last_received || *at > *last_received)) last_received = at;
    }
  }
  members["trackedTopics"] = tracked;
  members["lastReceivedAt"] = last_received ? host::Value(*last_received) : host::Value(nullptr);
  // `now` was read before the cache lock, so a value may have arrived later than it; the age is
  // then 0.
  members["receiveAgeMs"] =
      last_received ? host::Value(saturating_sub(now, *last_received)) : host::Value(nullptr);
  members["scope"] = "process";
  host::Value out = host::Value::object();
  for (auto& [name, value] : members) out[name] = std::move(value);
  return out;
}

void TopicValues::set_transient_marker(const TopicKey& key, std::uint64_t generation) {
  // The count rises only for a new marker; replacing the generation of an existing one leaves it
  // alone.
  if (!transient_markers_.insert(key, generation)) transient_marker_count_.fetch_add(1);
}

// If a later reset replaced generation 4 by 5, taking 4 answers false and leaves the marker to the
// later reset.
bool TopicValues::take_transient_marker(const TopicKey& key, std::uint64_t generation) {
  bool taken = false;
  transient_markers_.update(key, [&](std::uint64_t& marker) {
    taken = marker == generation;
    return taken;
  });
  if (taken) transient_marker_count_.fetch_sub(1);
  return taken;
}

void TopicValues::drop_transient_marker(const TopicKey& key) {
  // Counting down only on a real removal keeps a drop and a take of the same marker from both
  // lowering the count.
  if (transient_markers_.remove(key)) transient_marker_count_.fetch_sub(1);
}

}  // namespace corvane::sessions
