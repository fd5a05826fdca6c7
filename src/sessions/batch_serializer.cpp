#include "sessions/batch_serializer.hpp"

#include <unordered_map>

#include "core/logging.hpp"
#include "sessions/topic_update_json.hpp"

namespace corvane::sessions {

std::vector<DeviceUpdateGroup> serialize_topic_update(TopicValues& values,
                                                      std::vector<PendingUpdate> updates) {
  std::vector<DeviceUpdateGroup> groups;
  std::unordered_map<std::string, std::size_t> group_of;  // device id -> index in `groups`
  std::uint64_t estimate = k_batch_estimate_start;
  bool deferred_once = false;
  auto defer = [&](PendingUpdate& update) {
    values.defer_pending_update(std::move(update), !deferred_once);
    deferred_once = true;
  };
  std::string text;
  for (PendingUpdate& update : updates) {
    const TopicKey& key = update.key;
    if (!values.is_active(key) || !values.is_reported_connected(key.device_id)) continue;
    const auto record = values.revision_of(key);
    if (!record) continue;
    const std::uint64_t key_length = key.device_id.size() + key.topic.size();
    const std::uint64_t payload_length =
        record->accounted_size > key_length ? record->accounted_size - key_length : 0;
    if (estimate > k_batch_estimate_start && estimate + payload_length > k_batch_size_limit) {
      defer(update);
      continue;
    }
    const bool as_snapshot = update.snapshot && record->revision == update.revision;
    text.clear();
    std::optional<std::string> error;
    const auto written = values.append_topic_update(text, key, as_snapshot, &error);
    if (!written) {
      if (error) {
        log::error(log::target::mqtt, "MQTT update serialization failed: {}", *error);
        values.pending().push(std::move(update));
      }
      continue;
    }
    const std::uint64_t next = estimate + text.size() + 6 * key.device_id.size() + 64;
    if (estimate > k_batch_estimate_start && next > k_batch_size_limit) {
      defer(update);
      continue;
    }
    estimate = next;
    // The revision written is the one read with the payload, possibly newer than the
    // pending update's.
    auto [slot, fresh] = group_of.try_emplace(key.device_id, groups.size());
    if (fresh) groups.push_back(DeviceUpdateGroup{key.device_id, {}});
    groups[slot->second].updates.push_back(
        SerializedUpdate{key.topic, *written, as_snapshot, std::move(text)});
    text = std::string();
  }
  std::vector<DeviceUpdateGroup> out;
  out.reserve(groups.size());
  for (DeviceUpdateGroup& group : groups) {
    if (auto kept = build_device_update_group(values, std::move(group.device_id),
                                              std::move(group.updates))) {
      out.push_back(std::move(*kept));
    }
  }
  return out;
}

std::optional<DeviceUpdateGroup> build_device_update_group(const TopicValues& values,
                                                           std::string device_id,
                                                           std::vector<SerializedUpdate> updates) {
  std::erase_if(updates, [&](const SerializedUpdate& update) {
    return !values.is_update_current(device_id, update);
  });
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
