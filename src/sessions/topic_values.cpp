#include "sessions/topic_values.hpp"

#include <limits>
#include <map>

#include "core/logging.hpp"
#include "core/task.hpp"
#include "records/text_trim.hpp"
#include "sessions/topic_update_json.hpp"

namespace corvane::sessions {
namespace {

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t key_bytes(const TopicKey& key) { return key.device_id.size() + key.topic.size(); }

}  // namespace

Result<std::string> check_payload(std::string bytes) {
  if (bytes.size() > k_max_wire_payload) {
    return Err(std::string(
        "MQTT payload exceeds the supported 900000-byte limit; previous data is stale"));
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
  return "mqtt";
}

TopicValues::TopicValues(Clock& clock, const TopicKeySet& active,
                         const ShardedMap<std::string, bool>& reported, CacheLimits limits)
    : clock_(clock), active_(active), reported_(reported), limits_(limits) {}

void TopicValues::attach(host::Events* events, boost::asio::any_io_executor executor) {
  std::lock_guard lock(attach_mutex_);
  events_ = events;
  executor_ = std::move(executor);
}

std::uint64_t TopicValues::now_ms() const {
  const auto ms = clock_.epoch_millis();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool TopicValues::claim(std::atomic<std::uint64_t>& stamp, std::uint64_t spacing) {
  const std::uint64_t now = now_ms();
  std::uint64_t last = stamp.load();
  for (;;) {
    if (last != 0 && saturating_sub(now, last) < spacing) return false;
    if (stamp.compare_exchange_weak(last, now)) return true;
  }
}

bool TopicValues::room_locked(const TopicKey& key, std::uint64_t old_size,
                              std::uint64_t length) const {
  const bool entry_room = entries_ + (old_size == 0 ? 1 : 0) <= limits_.entries;
  const std::uint64_t bytes =
      saturating_add(saturating_add(saturating_sub(bytes_, old_size), key_bytes(key)), length);
  return entry_room && bytes <= limits_.bytes;
}

bool TopicValues::cache_has_room(const TopicKey& key, std::uint64_t length) const {
  std::lock_guard lock(accounting_mutex_);
  std::uint64_t old_size = 0;
  topics_.read(key, [&](const CachedTopic& cached) { old_size = cached.revision.accounted_size; });
  return room_locked(key, old_size, length);
}

bool TopicValues::cache_topic_value(TopicKey key, std::string payload, TopicSource source,
                                    bool retain) {
  const std::uint64_t length = payload.size();
  if (length > limits_.value_bytes) {
    DeliveryCounters::bump(counters_.rejected);
    log::warn(log::target::mqtt,
              "[MQTT][CACHE] Refusing to cache {} bytes for topic {} (limit {} bytes)", length,
              key.topic, limits_.value_bytes);
    report_cache_rejection(key, length,
                           "MQTT value exceeds the cache payload limit; previous data is stale");
    return false;
  }
  const bool import_export = key.topic.find("importExport") != std::string::npos;
  // The room test is the recording's own first step: only when it finds no room does
  // the sweep run, and the recording is tried once more.
  Recorded recorded = record(key, std::move(payload), source, retain, std::nullopt, false);
  if (recorded == Recorded::no_room) {
    run_eviction_sweep();
    recorded = record(key, std::move(payload), source, retain, std::nullopt, true);
  }
  if (recorded == Recorded::no_room) {
    report_cache_rejection(
        key, length,
        "MQTT cache is at capacity; active values were preserved but this update was rejected");
    return false;
  }
  if (import_export) watch_import_export_value(std::move(key));
  return true;
}

bool TopicValues::store_received_value(TopicKey key, std::string payload, bool retain) {
  if (transient_marker_count_.load(std::memory_order_relaxed) != 0) drop_transient_marker(key);
  return cache_topic_value(std::move(key), std::move(payload), TopicSource::mqtt, retain);
}

bool TopicValues::store_snapshot_value(TopicKey key, std::string payload) {
  return cache_topic_value(std::move(key), std::move(payload), TopicSource::snapshot, false);
}

std::optional<std::string> TopicValues::cached_value(const TopicKey& key) const {
  std::optional<std::string> out;
  topics_.read(key, [&](const CachedTopic& cached) { out = cached.payload; });
  return out;
}

bool TopicValues::has_cached_value(const TopicKey& key) const { return topics_.contains(key); }

std::vector<TopicKey> TopicValues::cached_keys_of(const std::string& device_id) const {
  std::vector<TopicKey> out;
  topics_.for_each([&](const TopicKey& key, const CachedTopic&) {
    if (key.device_id == device_id) out.push_back(key);
  });
  return out;
}

std::vector<TopicKey> TopicValues::cached_keys() const {
  std::vector<TopicKey> out;
  topics_.for_each([&](const TopicKey& key, const CachedTopic&) { out.push_back(key); });
  return out;
}

std::uint64_t TopicValues::accounted_bytes() const {
  std::lock_guard lock(accounting_mutex_);
  return bytes_;
}

bool TopicValues::enqueue_topic_update(TopicKey key, std::string payload, TopicSource source,
                                       bool retain, std::optional<PriorReceipt> prior) {
  return record(key, std::move(payload), source, retain, prior, true) == Recorded::yes;
}

TopicValues::Recorded TopicValues::record(const TopicKey& key, std::string&& payload,
                                          TopicSource source, bool retain,
                                          const std::optional<PriorReceipt>& prior,
                                          bool count_refusal) {
  std::lock_guard lock(accounting_mutex_);
  return topics_.with_shard(key, [&](auto& map) {
    auto it = map.find(key);
    const std::uint64_t old_size = it == map.end() ? 0 : it->second.revision.accounted_size;
    if (!room_locked(key, old_size, payload.size())) {
      if (count_refusal) {
        DeliveryCounters::bump(counters_.cache_rejections);
        DeliveryCounters::bump(counters_.rejected);
      }
      return Recorded::no_room;
    }
    const std::uint64_t now = now_ms();
    std::optional<std::uint64_t> sequence;
    if (source == TopicSource::mqtt) sequence = counters_.received.fetch_add(1) + 1;

    const bool had_value = it != map.end();
    if (!had_value) {
      CachedTopic fresh;
      fresh.revision.retain = retain;
      fresh.revision.source = source;
      it = map.emplace(key, std::move(fresh)).first;
    }
    CachedTopic& entry = it->second;
    const bool changed = !had_value || entry.payload != payload;
    if (source == TopicSource::mqtt) {
      DeliveryCounters::bump(!had_value ? counters_.created
                             : changed  ? counters_.updated
                                        : counters_.unchanged);
      if (records::trim_white_space(payload).empty()) DeliveryCounters::bump(counters_.cleared);
    }
    const std::uint64_t size = key_bytes(key) + payload.size();
    if (changed) entry.payload = std::move(payload);

    TopicRevision& revision = entry.revision;
    revision.revision = revision_counter_.fetch_add(1);
    revision.source = source;
    revision.retain = retain;
    if (source == TopicSource::mqtt) {
      revision.received_at = now;
      revision.received_sequence = sequence;
    } else if (!revision.received_at && prior) {
      revision.received_at = prior->received_at;
      revision.received_sequence = prior->received_sequence;
      revision.retain = prior->retain;
    }
    revision.accounted_size = size;
    bytes_ = saturating_add(saturating_sub(bytes_, old_size), size);
    if (old_size == 0) ++entries_;

    if (active_.contains(key) && pending_.push(key, revision.revision, now, false)) {
      DeliveryCounters::bump(counters_.coalesced_receipts);
    }
    return Recorded::yes;
  });
}

bool TopicValues::forget_locked(const TopicKey& key, std::optional<std::uint64_t> expected) {
  const bool removed = topics_.with_shard(key, [&](auto& map) {
    const auto it = map.find(key);
    if (expected && (it == map.end() || it->second.revision.revision != *expected)) return false;
    if (it == map.end()) return false;
    const std::uint64_t size = it->second.revision.accounted_size;
    bytes_ = saturating_sub(bytes_, size);
    if (size != 0) entries_ = saturating_sub(entries_, 1);
    map.erase(it);
    return true;
  });
  if (removed || !expected) pending_.remove(key);
  return removed;
}

bool TopicValues::forget_topic_value(const TopicKey& key, std::optional<std::uint64_t> expected) {
  std::lock_guard lock(accounting_mutex_);
  return forget_locked(key, expected);
}

void TopicValues::report_cache_rejection(const TopicKey& key, std::uint64_t bytes,
                                         std::string_view message) {
  if (!claim(last_rejection_report_at_, limits_.report_spacing_ms)) return;
  log::error(log::target::mqtt, "{} (bytes={})", message, bytes);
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

void TopicValues::watch_import_export_value(TopicKey key) {
  if (!import_export_watch_.insert(key)) return;
  std::optional<boost::asio::any_io_executor> executor;
  {
    std::lock_guard lock(attach_mutex_);
    executor = executor_;
  }
  if (!executor) {
    import_export_watch_.erase(key);
    return;
  }
  // The watch ends by itself; nothing waits for it.
  (void)spawn(*executor, [this, key = std::move(key)]() -> boost::asio::awaitable<void> {
    std::optional<std::uint64_t> revision;
    if (auto record = revision_of(key)) revision = record->revision;
    while (revision) {
      co_await clock_.sleep_for(limits_.import_export_hold);
      if (forget_topic_value(key, *revision)) break;
      revision.reset();
      if (auto record = revision_of(key)) revision = record->revision;
    }
    import_export_watch_.erase(key);
    if (has_cached_value(key)) watch_import_export_value(key);
  });
}

std::optional<std::string> TopicValues::queue_cached_snapshot(const TopicKey& source,
                                                              TopicKey target) {
  std::optional<std::string> payload;
  std::optional<PriorReceipt> prior;
  topics_.read(source, [&](const CachedTopic& cached) {
    payload = cached.payload;
    prior = PriorReceipt{cached.revision.received_at, cached.revision.received_sequence,
                         cached.revision.retain};
  });
  if (!payload) return std::nullopt;
  std::string copy = *payload;
  if (!enqueue_topic_update(std::move(target), std::move(copy), TopicSource::snapshot, false,
                            prior)) {
    return std::nullopt;
  }
  return payload;
}

std::optional<TopicRevision> TopicValues::revision_of(const TopicKey& key) const {
  std::optional<TopicRevision> out;
  topics_.read(key, [&](const CachedTopic& cached) { out = cached.revision; });
  return out;
}

std::optional<std::uint64_t> TopicValues::append_topic_update(
    std::string& out, const TopicKey& key, bool as_snapshot, std::optional<std::string>* error,
    std::optional<std::string_view> with_device_id) const {
  std::optional<std::uint64_t> written;
  topics_.read(key, [&](const CachedTopic& cached) {
    const TopicRevision& r = cached.revision;
    TopicUpdateFields fields{key.topic,
                             cached.payload,
                             r.revision,
                             r.received_at,
                             r.received_sequence,
                             as_snapshot ? "snapshot" : source_name(r.source),
                             r.retain,
                             !as_snapshot && r.source == TopicSource::mqtt};
    if (auto failed = sessions::append_topic_update(out, fields, with_device_id)) {
      if (error) *error = std::move(failed);
      return;
    }
    written = r.revision;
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
  const auto record = revision_of(key);
  if (!record) return;
  pending_.push(key, record->revision, now_ms(), true);
}

void TopicValues::requeue_batch_updates(const std::string& device_id,
                                        const std::vector<SerializedUpdate>& updates) {
  DeliveryCounters::bump(counters_.queue_pressure);
  for (const SerializedUpdate& update : updates) {
    TopicKey key{device_id, update.topic};
    if (!active_.contains(key)) continue;
    const auto record = revision_of(key);
    if (!record) continue;
    pending_.push(key, record->revision, now_ms(), update.snapshot);
  }
}

void TopicValues::defer_pending_update(PendingUpdate update, bool to_front) {
  DeliveryCounters::bump(counters_.delivery_deferrals);
  pending_.defer(std::move(update), to_front);
}

void TopicValues::prune_delivery_state() {
  std::lock_guard lock(accounting_mutex_);
  // Every record here has its value: nothing else to drop.
  pending_.retain_if([this](const TopicKey& key) { return active_.contains(key); });
}

bool TopicValues::is_reported_connected(const std::string& device_id) const {
  return reported_.get(device_id).value_or(false);
}

bool TopicValues::is_update_current(const std::string& device_id,
                                    const SerializedUpdate& update) const {
  TopicKey key{device_id, update.topic};
  if (!active_.contains(key) || !is_reported_connected(device_id)) return false;
  const auto record = revision_of(key);
  return record && record->revision == update.revision;
}

void TopicValues::note_wire_receipt(std::uint64_t length, bool retained) {
  DeliveryCounters::bump(counters_.wire_publishes);
  DeliveryCounters::bump(counters_.wire_bytes, length);
  if (retained) DeliveryCounters::bump(counters_.wire_retained);
  counters_.last_wire_received_at.store(now_ms(), std::memory_order_relaxed);
}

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
  topics_.for_each([&](const TopicKey& key, const CachedTopic& cached) {
    if (device_id && key.device_id != *device_id) return;
    ++tracked;
    const auto& at = cached.revision.received_at;
    if (at && (!last_received || *at > *last_received)) last_received = at;
  });
  members["trackedTopics"] = tracked;
  members["lastReceivedAt"] = last_received ? host::Value(*last_received) : host::Value(nullptr);
  members["receiveAgeMs"] =
      last_received ? host::Value(saturating_sub(now, *last_received)) : host::Value(nullptr);
  members["scope"] = "process";
  host::Value out = host::Value::object();
  for (auto& [name, value] : members) out[name] = std::move(value);
  return out;
}

void TopicValues::set_transient_marker(const TopicKey& key, std::uint64_t generation) {
  if (!transient_markers_.insert(key, generation)) transient_marker_count_.fetch_add(1);
}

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
  if (transient_markers_.remove(key)) transient_marker_count_.fetch_sub(1);
}

}  // namespace corvane::sessions
