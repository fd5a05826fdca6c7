#pragma once
// Topic subscriptions with owners. Every consumer of live values holds the topics it
// needs on a unit under an owner name ("main", "configApply", a pop-out's window
// label, "metadata_initial", ...). A held topic is subscribed at QoS 0 on the unit's
// broker, or queued until the broker connects; its cached value reaches the new holder
// as a snapshot. When the last owner lets go, the value is dropped, the pages are told
// with `device_topics_released`, and the broker subscription ends only when no device
// sharing the broker still holds the topic and the session itself does not need it.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "sessions/mqtt_sessions.hpp"

namespace corvane::sessions {

// The topics the broker session subscribes for itself at every connect.
inline constexpr std::string_view k_session_metadata_topics[] = {
    "Corvane/version/app", "Corvane/version/app/appID", "Corvane/IP", "ui/login",
    "note/i/active",       "ui/deviceNickname",
};

// Whether the session needs the topic for itself: its metadata topics and the system
// topics. Releasing the last owner of such a topic keeps its subscription and value.
bool session_needs_topic(const SystemTopicSet& system_topics, std::string_view topic);

// `owner` takes the device's topics (blank ones dropped): "Device not found", or, for
// the owner "configApply" only, which waits for each request to be accepted, "Failed
// to subscribe to {topic}: {error}". Other owners' requests go out in the background.
boost::asio::awaitable<Status> subscribe_device_topics_or_queue(MqttSessions& sessions,
                                                                std::string device_id,
                                                                std::vector<std::string> topics,
                                                                std::string owner);

// `owner` lets go of the device's topics: "Device not found", else done.
boost::asio::awaitable<Status> unsubscribe_device_topics(MqttSessions& sessions,
                                                         std::string device_id,
                                                         std::vector<std::string> topics,
                                                         std::string owner);

// Queues the device's held topics for the next connect of its broker session.
void resubscribe_device_topics(MqttSessions& sessions, const std::string& device_id);

// Adds topics every session subscribes (at most 500 in all) and subscribes them on
// every broker session there is now; refusals are printed and skipped.
boost::asio::awaitable<void> subscribe_system_topics(MqttSessions& sessions,
                                                     std::vector<std::string> topics);

// Subscribes "note/i/active" again on every saved unit's session, so the broker sends
// its retained alarm list; a second call while one runs does nothing.
boost::asio::awaitable<Status> refresh_device_alarms(MqttSessions& sessions);

// Removes `owner` from each of the device's topics, under each pair's owner lock; a
// pair whose last owner went leaves ActiveTopicSet. Answers those topics, in order.
std::vector<std::string> release_owner_topics(DeviceConnections& connections,
                                              const std::string& device_id,
                                              const std::vector<std::string>& topics,
                                              const std::string& owner);

// Of released topics, those whose broker subscription may end: no sibling device holds
// them and the session does not need them.
std::vector<std::string> topics_to_unsubscribe(const DeviceConnections& connections,
                                               const SystemTopicSet& system_topics,
                                               const std::vector<std::string>& sibling_ids,
                                               const std::vector<std::string>& released);

}  // namespace corvane::sessions
