#pragma once
// The unit topics the broker sessions use by name, how an incoming topic is treated,
// and the link quality of a pulse round trip.

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace corvane::sessions {

inline constexpr std::string_view k_topic_version = "Corvane/version/app";
inline constexpr std::string_view k_topic_app_id = "Corvane/version/app/appID";
inline constexpr std::string_view k_topic_ip = "Corvane/IP";
inline constexpr std::string_view k_topic_login = "ui/login";
inline constexpr std::string_view k_topic_alarms = "note/i/active";
inline constexpr std::string_view k_topic_nickname = "ui/deviceNickname";
inline constexpr std::string_view k_topic_pulse = "ui/ws/ping";
inline constexpr std::string_view k_topic_config_result = "sts/i/gc/configResult";

// Subscribed by a device attached to a served broker, in this order.
inline constexpr std::array<std::string_view, 6> k_unit_metadata_topics = {
    k_topic_version, k_topic_app_id, k_topic_ip, k_topic_login, k_topic_alarms, k_topic_nickname};
// Unsubscribed and subscribed again so that the broker sends their retained values anew.
inline constexpr std::array<std::string_view, 4> k_refresh_topics = {
    k_topic_version, k_topic_app_id, k_topic_login, k_topic_nickname};

enum class TopicKind { metadata, internal, data };

inline TopicKind classify_topic(std::string_view topic) {
  if (topic == k_topic_ip || topic == k_topic_version || topic == k_topic_app_id ||
      topic == k_topic_nickname || topic == k_topic_login) {
    return TopicKind::metadata;
  }
  if (topic.starts_with("$SYS/") || topic.starts_with("ui/ws/")) return TopicKind::internal;
  return TopicKind::data;
}

// "excellent" below 50 ms, "good" below 200, "fair" below 500, else "poor".
inline std::string_view link_quality(std::uint64_t round_trip_ms) {
  if (round_trip_ms < 50) return "excellent";
  if (round_trip_ms < 200) return "good";
  if (round_trip_ms < 500) return "fair";
  return "poor";
}

}  // namespace corvane::sessions
