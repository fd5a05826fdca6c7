#pragma once
// Writing the live data road's JSON by hand: the `TopicUpdate` object and the strings
// in it, compact, with the keys in ascending byte order and the escapes of the
// project's JSON writer ('"', '\\' and control characters; every other byte as it is).
// A batch of 500 updates is written several times a second, so this stays a straight
// append into one buffer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::sessions {

// Whether `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// Appends `text` as a JSON string, quotes included. When `text` is not UTF-8 nothing
// is appended and the answer is the error text.
std::optional<std::string> append_json_string(std::string& out, std::string_view text);

struct TopicUpdateFields {
  std::string_view topic;
  std::string_view payload;
  std::uint64_t revision = 0;
  std::optional<std::uint64_t> received_at;
  std::optional<std::uint64_t> received_sequence;
  std::string_view source;
  bool retain = false;
  bool live = false;
};

// Appends {"live",...,"topic"} (eight keys); with `device_id`, the urgent form that
// begins with "deviceId". On an error nothing is appended and the answer is its text.
std::optional<std::string> append_topic_update(std::string& out, const TopicUpdateFields& fields,
                                               std::optional<std::string_view> device_id = {});

}  // namespace corvane::sessions
