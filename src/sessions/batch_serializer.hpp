#pragma once
// Turning one tick's pending updates into the `device_data_batch` payload: per unit a
// device group {"deviceId","updates"} of `TopicUpdate`s, within a size budget of about
// 512 KiB (the first update always fits), and the batch's JSON text
// {"batches":[...],"critical":[...]}.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sessions/pending_queue.hpp"
#include "sessions/topic_values.hpp"

namespace corvane::sessions {

struct DeviceUpdateGroup {
  std::string device_id;
  std::vector<SerializedUpdate> updates;
};

inline constexpr std::uint64_t k_batch_estimate_start = 32;
inline constexpr std::uint64_t k_batch_size_limit = 524'288;

// Writes the updates that are still deliverable (watched, device reported connected,
// cached), deferring what does not fit the budget: the first deferral of a call goes
// back to the front of the queue, later ones behind. A writing failure is logged and
// the update queued again.
std::vector<DeviceUpdateGroup> serialize_topic_update(TopicValues& values,
                                                      std::vector<PendingUpdate> updates);

// Keeps, in order, the updates that are still current; nothing when none is left.
std::optional<DeviceUpdateGroup> build_device_update_group(const TopicValues& values,
                                                           std::string device_id,
                                                           std::vector<SerializedUpdate> updates);

// {"batches":[groups...],"critical":[]}; nothing when a device id is not UTF-8 (the
// error text goes to `error`).
std::optional<std::string> device_data_batch_text(const std::vector<DeviceUpdateGroup>& groups,
                                                  std::string* error = nullptr);

// {"batches":[],"critical":[update]}: one urgent update sent outside the cycle, its
// object beginning with "deviceId".
std::optional<std::string> critical_batch_text(const TopicValues& values, const TopicKey& key);

}  // namespace corvane::sessions
