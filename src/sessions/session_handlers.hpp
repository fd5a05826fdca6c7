#pragma once
// The bookkeeping around one unit session: the boot readiness of the unit (its login
// record and version topics arrived, the saved login accepted, a pulse answered), the
// saved-login validation of a device against the unit's "ui/login" record, and what
// happens when a device's session comes up (marked connected, announced ready, its
// saved record brought up to date) or drops (its saved record marked disconnected).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "host/events.hpp"
#include "records/devices.hpp"
#include "records/saved_groups.hpp"
#include "sessions/login_record.hpp"

namespace corvane::sessions {

class MqttSessions;

// One session's view of its unit's boot; everything false when a cycle starts.
struct BootReadiness {
  bool login_seen = false;
  bool version_seen = false;
  bool app_id_seen = false;
  bool login_validated = false;
  bool pub_ack_seen = false;
  bool agent_session_ok = false;

  // The boot metadata is complete: an agent session stands for it, or all three boot
  // topics arrived.
  bool complete() const { return agent_session_ok || (login_seen && version_seen && app_id_seen); }
  // Sets the flag of a boot topic ("ui/login" and the topics below it, the version and
  // application id); true when it was not set before.
  bool note_boot_topic_seen(std::string_view topic);
  void mark_agent_ok() {
    agent_session_ok = true;
    login_validated = true;
  }
  // After silence: the unit must show its boot topics again; an agent session stays.
  void reset() {
    const bool agent = agent_session_ok;
    *this = {};
    agent_session_ok = agent;
  }
};

// "device_boot_status": {deviceId, deviceName, message, status}; a failed emit is dropped.
void emit_boot_status(host::Events& events, const std::string& device_id,
                      const std::string& device_name, const std::string& status,
                      const std::string& message);

struct SavedDeviceValidation {
  std::vector<std::pair<records::Device, std::uint32_t>> passed;
  std::vector<std::pair<records::Device, std::string>> refused;
};

// Every saved record of `device_id` (a device saved in two groups is checked twice)
// against the unit's record, in the order of the groups.
SavedDeviceValidation validate_saved_device(const records::SavedGroups& groups,
                                            const std::string& device_id,
                                            const nlohmann::json& record, std::string_view mac,
                                            const SessionRoleLookup& session_role);

// The device's session is up: its link state connected, reported connected, "ready"
// announced, its saved record updated (a failure is printed), then `device_connected`
// with a fresh number, unless it was disconnected meanwhile. A device without a link
// state (disconnected by the user) is left alone.
boost::asio::awaitable<void> on_session_connected(MqttSessions& sessions,
                                                  std::optional<std::string> version,
                                                  std::optional<std::string> app_id,
                                                  std::string device_id, std::string name,
                                                  std::uint32_t role);

// The device's session dropped: its saved record says disconnected. Emits nothing.
boost::asio::awaitable<void> on_session_disconnected(MqttSessions& sessions, std::string device_id);

}  // namespace corvane::sessions
