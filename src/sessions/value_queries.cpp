/*
 * Answers reads of the cached topic values and turns cached alarm payloads into events. A query
 * takes what the cache holds; for a few metadata topics it then borrows a value from another saved
 * device or looks again for a short while. Alarm payloads pass through a tolerant reader before
 * they are emitted. A reset runs in two steps tied together by a generation number: values are
 * forgotten and marked at once, and a spawned task settles the marked pairs later.
 */
#include "sessions/value_queries.hpp"

#include <algorithm>
#include <chrono>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "records/bounded_json.hpp"

namespace corvane::sessions {
namespace {

using namespace std::chrono_literals;

constexpr Clock::Duration k_ready_window = 10s;
constexpr Clock::Duration k_look_spacing = 50ms;
constexpr int k_looks = 10;
constexpr Clock::Duration k_reconcile_delay = 10s;

bool is_one_of(std::string_view topic, std::initializer_list<std::string_view> topics) {
  return std::find(topics.begin(), topics.end(), topic) != topics.end();
}

// The root locale keeps the result the same under any system language: "HIGH" becomes "high" even
// where Turkish rules would give a dotless i.
std::string lower_case(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The first of the three members that holds a string wins: {"level": 3, "type": "HIGH"} gets
// "alarm_type": "high", as the numeric level is passed over. An "alarm_type" already there is
// overwritten.
void complete_alarm(nlohmann::json& alarm) {
  if (!alarm.is_object()) return;
  for (const char* member : {"level", "severity", "type"}) {
    const auto it = alarm.find(member);
    if (it == alarm.end() || !it->is_string()) continue;
    alarm["alarm_type"] = lower_case(it->get<std::string>());
    return;
  }
}

// Removes a member from the object and answers its value (null when it had none).
nlohmann::json take_member(nlohmann::json& object, const char* name) {
  nlohmann::json taken;
  if (const auto it = object.find(name); it != object.end()) {
    taken = std::move(*it);
    object.erase(it);
  }
  return taken;
}

}  // namespace

nlohmann::json parse_active_alarms(std::string_view payload) {
  nlohmann::json list = nlohmann::json::array();
  if (payload.empty()) return list;
  nlohmann::json value = records::parse_bounded_json(payload);
  if (value.is_discarded()) return list;
  if (value.is_array()) {
    list = std::move(value);
  } else if (value.is_object()) {
    // "alarms" when it is a list, else "active"; a member looked at leaves the object.
    if (nlohmann::json alarms = take_member(value, "alarms"); alarms.is_array()) {
      list = std::move(alarms);
    } else if (nlohmann::json active = take_member(value, "active"); active.is_array()) {
      list = std::move(active);
    } else {
      // Both members have been taken out by now, so {"alarms": null, "level": "LOW"} becomes
      // [{"alarm_type": "low", "level": "LOW"}].
      list.push_back(std::move(value));
    }
  }
  // Elements that are not objects stay in the list unchanged.
  for (auto& alarm : list) complete_alarm(alarm);
  return list;
}

std::string alarms_event_text(const nlohmann::json& alarms, const std::string& device_id) {
  nlohmann::json event = {{"alarms", alarms}, {"deviceId", device_id}};
  // The default handler throws on invalid UTF-8; this one writes U+FFFD instead, so a bad byte
  // cannot stop the event.
  return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_transient_topic(std::string_view topic) {
  const bool prefixed = topic.starts_with("sts/i/") || topic.starts_with("sp/i/") ||
                        topic.starts_with("cfg/i/") || topic.starts_with("ctrl/i/");
  return prefixed && topic.find("importExport") == std::string_view::npos &&
         topic != "sts/i/gc/configResult";
}

// The strings are taken by value because the coroutine may suspend while the groups load, and a
// caller's references could be gone by then.
boost::asio::awaitable<std::optional<std::string>> resolve_device_context(MqttSessions& sessions,
                                                                          std::string device_id,
                                                                          std::string topic) {
  const SharedSavedGroups groups = co_await sessions.load_groups();
  // Points into groups, which therefore has to stay held while device is in use.
  const records::Device* device = groups->find_device(device_id);
  if (device == nullptr) co_return std::nullopt;
  const TopicKey target{device_id, topic};
  // The first sibling with a cached value wins; later ones are not asked.
  for (const std::string& other : sibling_ids(*groups, *device)) {
    if (auto copied = sessions.values().queue_cached_snapshot({other, topic}, target)) {
      co_return copied;
    }
  }
  co_return std::nullopt;
}

boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> get_topic_values(
    MqttSessions& sessions, std::string device_id, std::vector<std::string> topics) {
  std::vector<std::pair<std::string, std::string>> answer;
  std::vector<std::string> missing;
  TopicValues& values = sessions.values();
  for (const std::string& topic : topics) {
    if (auto cached = values.cached_value({device_id, topic})) {
      answer.emplace_back(topic, std::move(*cached));
    } else {
      missing.push_back(topic);
    }
  }
  Clock& clock = sessions.clock();
  // The topics are handled one after another, so their waits add up: four that never arrive can
  // take about 2 s.
  for (const std::string& topic : missing) {
    // "ui/deviceNickname" is not borrowed and goes straight to the wait below.
    if (is_one_of(topic, {"ui/login", "Corvane/version/app", "Corvane/version/app/appID"})) {
      if (auto borrowed = co_await resolve_device_context(sessions, device_id, topic)) {
        answer.emplace_back(topic, std::move(*borrowed));
        continue;
      }
    } else if (topic != "ui/deviceNickname") {
      continue;
    }
    const auto ready = sessions.connections().boot_ready_times.get(device_id);
    std::string value;
    // A unit with no ready time, or one older than 10 s, gets the empty value without a wait.
    if (ready && clock.now() - *ready <= k_ready_window) {
      // Looks at about 0, 50, ... 450 ms, each miss followed by a pause.
      for (int look = 0; look < k_looks; ++look) {
        if (auto cached = values.cached_value({device_id, topic})) {
          value = std::move(*cached);
          break;
        }
        co_await clock.sleep_for(k_look_spacing);
      }
    }
    answer.emplace_back(topic, std::move(value));
  }
  co_return answer;
}

boost::asio::awaitable<void> get_current_alarms(MqttSessions& sessions) {
  const SharedSavedGroups groups = co_await sessions.load_groups();
  for (const auto& group : groups->groups()) {
    for (const auto& device : group->devices) {
      const auto payload = sessions.values().cached_value({device.id, "note/i/active"});
      // No cached payload means no event, while an empty or unreadable one still gives an event
      // with an empty list.
      if (!payload) continue;
      (void)sessions.events().emit("device_alarms_updated",
                                   alarms_event_text(parse_active_alarms(*payload), device.id));
    }
  }
}

void reset_transient_topics(MqttSessions& sessions, std::vector<TopicKey> pairs) {
  std::erase_if(pairs, [](const TopicKey& key) { return !is_transient_topic(key.topic); });
  if (pairs.empty()) return;
  TopicValues& values = sessions.values();
  // One number covers the whole batch, and the delayed task carries it to tell its own markers
  // from those of a later reset.
  const std::uint64_t generation = values.next_reset_generation();
  // This loop has to end before pairs is moved into the task below.
  for (const TopicKey& key : pairs) {
    values.forget_topic_value(key);
    values.set_transient_marker(key, generation);
  }
  (void)spawn(sessions.executor(),
              [&sessions, pairs = std::move(pairs), generation]() -> boost::asio::awaitable<void> {
                // sessions is captured by reference and has to outlive this delay.
                co_await sessions.clock().sleep_for(k_reconcile_delay);
                reconcile_transient_topics(sessions, pairs, generation);
              });
}

void reconcile_transient_topics(MqttSessions& sessions, const std::vector<TopicKey>& pairs,
                                std::uint64_t generation) {
  TopicValues& values = sessions.values();
  for (const TopicKey& key : pairs) {
    // The marker is taken before the watch check, so it is used up even for a pair that is no
    // longer watched.
    if (!values.take_transient_marker(key, generation)) continue;
    if (!values.is_active(key)) continue;
    values.cache_topic_value(key, "", TopicSource::reconcile, false);
  }
}

}  // namespace corvane::sessions
