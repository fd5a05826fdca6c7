#include "sessions/batch_serializer.hpp"

#include "core/logging.hpp"
#include "sessions/topic_update_json.hpp"

namespace corvane::sessions {

std::vector<DeviceUpdateGroup> serialize_topic_update(TopicValues& values,
                                                      std::vector<PendingUpdate> updates) {
  // The units of this call, asked once each whether they are reported connected, and
  // the group each has once one of its updates is written.
  struct Unit {
    std::string device_id;
    bool connected;
    std::size_t group;
  };
  constexpr std::size_t no_group = static_cast<std::size_t>(-1);
  std::vector<Unit> units;
  std::size_t last_unit = 0;
  auto unit_of = [&](const std::string& device_id) -> Unit& {
    if (last_unit < units.size() && units[last_unit].device_id == device_id) {
      return units[last_unit];
    }
    for (last_unit = 0; last_unit < units.size(); ++last_unit) {
      if (units[last_unit].device_id == device_id) return units[last_unit];
    }
    units.push_back(Unit{device_id, values.is_reported_connected(device_id), no_group});
    return units.back();
  };

  std::vector<DeviceUpdateGroup> groups;
  std::vector<std::vector<const TopicKey*>> group_keys;  // the keys of each group's updates
  std::uint64_t estimate = k_batch_estimate_start;
  bool deferred_once = false;
  auto defer = [&](PendingUpdate& update) {
    values.defer_pending_update(std::move(update), !deferred_once);
    deferred_once = true;
  };
  // The whole tick is written under one hold of the cache lock: one lookup per update,
  // and no payload or revision changes between writing an update and keeping it.
  const TopicValues::Reading reading = values.reading();
  const std::uint64_t active_version = values.active_version();
  for (PendingUpdate& update : updates) {
    const TopicKey& key = update.key;
    Unit& unit = unit_of(key.device_id);
    if (!unit.connected) continue;
    const auto cached = reading.find(key);
    if (!cached || !cached->watched) continue;
    const TopicRevision& record = *cached->revision;
    const std::uint64_t payload_length = cached->payload.size();
    if (estimate > k_batch_estimate_start && estimate + payload_length > k_batch_size_limit) {
      defer(update);
      continue;
    }
    const bool as_snapshot = update.snapshot && record.revision == update.revision;
    std::string text;  // sized by the writing itself, to what the update needs
    if (auto failed = append_topic_update(
            text, topic_update_fields(key.topic, cached->payload, record, as_snapshot))) {
      log::error(log::target::mqtt, "MQTT update serialization failed: {}", *failed);
      values.pending().push(std::move(update));
      continue;
    }
    const std::uint64_t next = estimate + text.size() + 6 * key.device_id.size() + 64;
    if (estimate > k_batch_estimate_start && next > k_batch_size_limit) {
      defer(update);
      continue;
    }
    estimate = next;
    if (unit.group == no_group) {
      unit.group = groups.size();
      groups.push_back(DeviceUpdateGroup{key.device_id, {}});
      group_keys.emplace_back();
    }
    // The revision written is the one read with the payload, possibly newer than the
    // pending update's.
    groups[unit.group].updates.push_back(
        SerializedUpdate{key.topic, record.revision, as_snapshot, std::move(text)});
    group_keys[unit.group].push_back(&key);
  }

  // Keeps what is still current, as `build_device_update_group` does. Under the same
  // hold every written update is still cached at its revision; the watched flags hold
  // while the set's version stays.
  const bool watch_moved = values.active_version() != active_version;
  std::vector<DeviceUpdateGroup> out;
  out.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    DeviceUpdateGroup& group = groups[g];
    if (!values.is_reported_connected(group.device_id)) continue;
    if (watch_moved) {
      std::vector<SerializedUpdate> kept;
      for (std::size_t u = 0; u < group.updates.size(); ++u) {
        if (values.is_active(*group_keys[g][u])) kept.push_back(std::move(group.updates[u]));
      }
      group.updates = std::move(kept);
    }
    if (!group.updates.empty()) out.push_back(std::move(group));
  }
  return out;
}

std::optional<DeviceUpdateGroup> build_device_update_group(const TopicValues& values,
                                                           std::string device_id,
                                                           std::vector<SerializedUpdate> updates) {
  if (!values.is_reported_connected(device_id)) return std::nullopt;
  const std::size_t device_hash = TopicKeyHash::device_part(device_id);
  {
    const TopicValues::Reading reading = values.reading();
    std::erase_if(updates, [&](const SerializedUpdate& update) {
      const TopicKeyView key{device_id, update.topic,
                             TopicKeyHash::combine(device_hash, update.topic)};
      return !reading.is_current(key, update.revision);
    });
  }
  if (updates.empty()) return std::nullopt;
  return DeviceUpdateGroup{std::move(device_id), std::move(updates)};
}

std::optional<std::string> device_data_batch_text(const std::vector<DeviceUpdateGroup>& groups,
                                                  std::string* error) {
  std::size_t size = 32;
  for (const auto& group : groups) {
    size += group.device_id.size() + 32;
    for (const auto& update : group.updates) size += update.text.size() + 1;
  }
  std::string out;
  out.reserve(size);
  out.append("{\"batches\":[");
  bool first_group = true;
  for (const auto& group : groups) {
    if (!first_group) out.push_back(',');
    first_group = false;
    out.append("{\"deviceId\":");
    if (auto failed = append_json_string(out, group.device_id)) {
      if (error) *error = std::move(*failed);
      return std::nullopt;
    }
    out.append(",\"updates\":[");
    bool first = true;
    for (const auto& update : group.updates) {
      if (!first) out.push_back(',');
      first = false;
      out.append(update.text);
    }
    out.append("]}");
  }
  out.append("],\"critical\":[]}");
  return out;
}

std::optional<std::string> critical_batch_text(const TopicValues& values, const TopicKey& key) {
  std::string out = "{\"batches\":[],\"critical\":[";
  if (!values.append_topic_update(out, key, false, nullptr, key.device_id)) return std::nullopt;
  out.append("]}");
  return out;
}

}  // namespace corvane::sessions
