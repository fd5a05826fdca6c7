#include "sessions/topic_update_json.hpp"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace corvane::sessions {
namespace {

constexpr std::uint64_t k_ones = 0x0101010101010101ULL;
constexpr std::uint64_t k_highs = 0x8080808080808080ULL;

// Non-zero when one of the eight bytes needs a closer look: below 0x20, '"', '\\' or
// at or above 0x80.
std::uint64_t special_bytes(std::uint64_t x) {
  const std::uint64_t below_space = (x - k_ones * 0x20) & ~x;
  const std::uint64_t quote = x ^ (k_ones * '"');
  const std::uint64_t backslash = x ^ (k_ones * '\\');
  const std::uint64_t is_quote = (quote - k_ones) & ~quote;
  const std::uint64_t is_backslash = (backslash - k_ones) & ~backslash;
  return (below_space | is_quote | is_backslash | x) & k_highs;
}

// The length of the UTF-8 sequence at `p` (1 to 4), or 0 when it is malformed.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t lowest = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    lowest = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    lowest = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < n) return 0;
  std::uint32_t code = c & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: {
      static constexpr char k_hex[] = "0123456789abcdef";
      const char code[] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 0xF]};
      out.append(code, sizeof code);
    }
  }
}

void append_number(std::string& out, std::uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_optional(std::string& out, const std::optional<std::uint64_t>& value) {
  if (value) {
    append_number(out, *value);
  } else {
    out.append("null");
  }
}

}  // namespace

bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & k_highs) == 0) {
        p += 8;
        continue;
      }
    }
    const std::size_t n = utf8_sequence(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::optional<std::string> append_json_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.reserve(start + text.size() + 2);
  out.push_back('"');
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const auto* run = begin;  // start of the bytes not yet appended
  const auto* p = begin;
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (special_bytes(word) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(p, end);
      if (n == 0) {
        out.resize(start);
        return fmt::format("invalid UTF-8 byte at index {}: 0x{:02X}", p - begin, c);
      }
      p += n;
      continue;
    }
    if (c < 0x20 || c == '"' || c == '\\') {
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      append_escape(out, c);
      run = p + 1;
    }
    ++p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  out.push_back('"');
  return std::nullopt;
}

std::optional<std::string> append_topic_update(std::string& out, const TopicUpdateFields& fields,
                                               std::optional<std::string_view> device_id) {
  const std::size_t start = out.size();
  auto failed = [&](std::string error) {
    out.resize(start);
    return std::optional<std::string>(std::move(error));
  };
  out.push_back('{');
  if (device_id) {
    out.append("\"deviceId\":");
    if (auto error = append_json_string(out, *device_id)) return failed(std::move(*error));
    out.push_back(',');
  }
  out.append(fields.live ? "\"live\":true,\"payload\":" : "\"live\":false,\"payload\":");
  if (auto error = append_json_string(out, fields.payload)) return failed(std::move(*error));
  out.append(",\"receivedAt\":");
  append_optional(out, fields.received_at);
  out.append(",\"receivedSequence\":");
  append_optional(out, fields.received_sequence);
  out.append(fields.retain ? ",\"retain\":true,\"revision\":" : ",\"retain\":false,\"revision\":");
  append_number(out, fields.revision);
  out.append(",\"source\":");
  if (auto error = append_json_string(out, fields.source)) return failed(std::move(*error));
  out.append(",\"topic\":");
  if (auto error = append_json_string(out, fields.topic)) return failed(std::move(*error));
  out.push_back('}');
  return std::nullopt;
}

}  // namespace corvane::sessions
