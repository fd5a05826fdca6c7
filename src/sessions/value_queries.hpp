#pragma once
// What the front end asks of the value cache besides the batches: the current values
// of some topics of a unit, and the active alarms of every saved unit. Also the alarm
// list reader, the value a device borrows from another saved device at the same
// address, and the reset of transient topics when a unit's session comes up.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "sessions/mqtt_sessions.hpp"

namespace corvane::sessions {

// The metadata topics a query may wait for while the unit has just become ready.
inline constexpr std::string_view k_metadata_topics[] = {
    "ui/login", "ui/deviceNickname", "Corvane/version/app", "Corvane/version/app/appID"};

// [topic, value] pairs: the cached ones in request order, then the missing metadata
// topics (borrowed from a device at the same address, or waited for up to about
// 500 ms each while the unit became ready less than 10 s ago, else empty); other
// missing topics are left out.
boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> get_topic_values(
    MqttSessions& sessions, std::string device_id, std::vector<std::string> topics);

// Emits `device_alarms_updated` for every saved device with a cached alarm list.
boost::asio::awaitable<void> get_current_alarms(MqttSessions& sessions);

// The alarm list of a "note/i/active" payload: an array, or the "alarms" or "active"
// array of an object, or the object itself; each object with a text "level",
// "severity" or "type" gets "alarm_type", that text in lower case. Anything else
// gives an empty list. Objects keep their keys in ascending order.
nlohmann::json parse_active_alarms(std::string_view payload);
// The JSON text of {"alarms": ..., "deviceId": ...}.
std::string alarms_event_text(const nlohmann::json& alarms, const std::string& device_id);

// Request and status topics ("sts/i/", "sp/i/", "cfg/i/", "ctrl/i/"), except
// import/export progress and "sts/i/gc/configResult".
bool is_transient_topic(std::string_view topic);

// Drops the cached values of the transient pairs at once and, 10 s later, stores an
// empty value for each one still watched, unless a newer reset or a value from the
// unit came in between.
void reset_transient_topics(MqttSessions& sessions, std::vector<TopicKey> pairs);
void reconcile_transient_topics(MqttSessions& sessions, const std::vector<TopicKey>& pairs,
                                std::uint64_t generation);

// The cached value of `topic` from another saved device at `device_id`'s address,
// copied to the device as a snapshot; nothing when none has one.
boost::asio::awaitable<std::optional<std::string>> resolve_device_context(MqttSessions& sessions,
                                                                          std::string device_id,
                                                                          std::string topic);

}  // namespace corvane::sessions
