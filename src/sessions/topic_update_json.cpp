#include "sessions/topic_update_json.hpp"

#include <bit>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "core/result.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::sessions {
namespace {

constexpr std::uint64_t k_highs = 0x8080808080808080ULL;

// Whether the byte is written escaped.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The index of the first byte in memory order whose high bit is set in `flags`.
std::size_t first_flagged(std::uint64_t flags) {
  const int bit = std::endian::native == std::endian::little ? std::countr_zero(flags)
                                                             : std::countl_zero(flags);
  return static_cast<std::size_t>(bit) / 8;
}

// Of the sixteen bytes at `p`, bit i set when byte i is written escaped (`escaped`)
// and when it is at or above 0x80 (`high`).
struct ChunkFlags {
  unsigned escaped = 0;
  unsigned high = 0;
};
constexpr std::ptrdiff_t k_chunk = 16;

ChunkFlags chunk_flags(const unsigned char* p) {
#if defined(__SSE2__)
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i escaped = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
      _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x));
  return {static_cast<unsigned>(_mm_movemask_epi8(escaped)),
          static_cast<unsigned>(_mm_movemask_epi8(x))};
#else
  ChunkFlags flags;
  for (std::ptrdiff_t i = 0; i < k_chunk; ++i) {
    if (needs_escape(p[i])) flags.escaped |= 1u << i;
    if (p[i] >= 0x80) flags.high |= 1u << i;
  }
  return flags;
#endif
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

// Writes the escape of `c` at `at`; answers the end of what it wrote.
char* write_escape(char* at, unsigned char c) {
  *at++ = '\\';
  switch (c) {
    case '"': *at++ = '"'; return at;
    case '\\': *at++ = '\\'; return at;
    case '\b': *at++ = 'b'; return at;
    case '\f': *at++ = 'f'; return at;
    case '\n': *at++ = 'n'; return at;
    case '\r': *at++ = 'r'; return at;
    case '\t': *at++ = 't'; return at;
    default: {
      static constexpr char k_hex[] = "0123456789abcdef";
      const char code[] = {'u', '0', '0', k_hex[c >> 4], k_hex[c & 0xF]};
      std::memcpy(at, code, sizeof code);
      return at + sizeof code;
    }
  }
}

char* write_text(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

char* write_number(char* at, std::uint64_t value) { return std::to_chars(at, at + 20, value).ptr; }

char* write_optional(char* at, const std::optional<std::uint64_t>& value) {
  return value ? write_number(at, *value) : write_text(at, "null");
}

// Checks that `text` is UTF-8 and counts its bytes that are written escaped, sixteen
// at a time; the error text names the first malformed byte.
Result<std::size_t> count_escapes(std::string_view text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  auto malformed = [&](const unsigned char* at) {
    return Err(fmt::format("invalid UTF-8 byte at index {}: 0x{:02X}", at - begin, *at));
  };
  std::size_t escapes = 0;
  const unsigned char* p = begin;
  while (end - p >= k_chunk) {
    const ChunkFlags flags = chunk_flags(p);
    if (flags.high == 0) {
      escapes += static_cast<std::size_t>(std::popcount(flags.escaped));
      p += k_chunk;
      continue;
    }
    const int plain = std::countr_zero(flags.high);
    escapes += static_cast<std::size_t>(std::popcount(flags.escaped & ((1u << plain) - 1)));
    p += plain;
    const std::size_t n = utf8_sequence(p, end);
    if (n == 0) return malformed(p);
    p += n;
  }
  while (p < end) {
    if (*p >= 0x80) {
      const std::size_t n = utf8_sequence(p, end);
      if (n == 0) return malformed(p);
      p += n;
      continue;
    }
    if (needs_escape(*p)) ++escapes;
    ++p;
  }
  return escapes;
}

// The most bytes `write_string` writes for `text` with that many escaped bytes (six
// bytes for each at most), quotes included.
std::size_t string_room(std::string_view text, std::size_t escapes) {
  return text.size() + 5 * escapes + 2;
}

// Writes `text` as a JSON string at `at`, which has `string_room` bytes; answers the
// end of what it wrote. A chunk is stored whole before its first escaped byte is
// rewritten; that stays inside the room, whose unwritten part is never shorter than
// the input left.
char* write_string(char* at, std::string_view text, std::size_t escapes) {
  *at++ = '"';
  if (escapes == 0) {
    at = write_text(at, text);
    *at++ = '"';
    return at;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (end - p >= k_chunk) {
    const unsigned escaped = chunk_flags(p).escaped;
    std::memcpy(at, p, k_chunk);
    if (escaped == 0) {
      p += k_chunk;
      at += k_chunk;
      continue;
    }
    const int plain = std::countr_zero(escaped);
    p += plain;
    at = write_escape(at + plain, *p++);
  }
  for (; p < end; ++p) {
    if (needs_escape(*p)) {
      at = write_escape(at, *p);
    } else {
      *at++ = static_cast<char>(*p);
    }
  }
  *at++ = '"';
  return at;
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
      p += first_flagged(word & k_highs);
    }
    const std::size_t n = utf8_sequence(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::optional<std::string> append_json_string(std::string& out, std::string_view text) {
  const auto escapes = count_escapes(text);
  if (!escapes) return escapes.error();
  const std::size_t start = out.size();
  out.resize(start + string_room(text, *escapes));
  char* at = write_string(out.data() + start, text, *escapes);
  out.resize(static_cast<std::size_t>(at - out.data()));
  return std::nullopt;
}

std::optional<std::string> append_topic_update(std::string& out, const TopicUpdateFields& fields,
                                               std::optional<std::string_view> device_id) {
  // Every string is checked and measured first, then the whole object is written
  // into the text sized once and cut to length.
  std::size_t device_escapes = 0;
  if (device_id) {
    auto escapes = count_escapes(*device_id);
    if (!escapes) return escapes.error();
    device_escapes = *escapes;
  }
  const auto payload_escapes = count_escapes(fields.payload);
  if (!payload_escapes) return payload_escapes.error();
  const auto source_escapes = count_escapes(fields.source);
  if (!source_escapes) return source_escapes.error();
  const auto topic_escapes = count_escapes(fields.topic);
  if (!topic_escapes) return topic_escapes.error();

  static constexpr std::string_view k_device = "{\"deviceId\":";
  static constexpr std::string_view k_live_true = "\"live\":true,\"payload\":";
  static constexpr std::string_view k_live_false = "\"live\":false,\"payload\":";
  static constexpr std::string_view k_received_at = ",\"receivedAt\":";
  static constexpr std::string_view k_sequence = ",\"receivedSequence\":";
  static constexpr std::string_view k_retain_true = ",\"retain\":true,\"revision\":";
  static constexpr std::string_view k_retain_false = ",\"retain\":false,\"revision\":";
  static constexpr std::string_view k_source = ",\"source\":";
  static constexpr std::string_view k_topic = ",\"topic\":";
  constexpr std::size_t k_number = 20;  // the most digits of a 64-bit number
  const std::size_t room =
      (device_id ? k_device.size() + string_room(*device_id, device_escapes) + 1 : 1) +
      k_live_false.size() + string_room(fields.payload, *payload_escapes) + k_received_at.size() +
      k_number + k_sequence.size() + k_number + k_retain_false.size() + k_number + k_source.size() +
      string_room(fields.source, *source_escapes) + k_topic.size() +
      string_room(fields.topic, *topic_escapes) + 1;

  const std::size_t start = out.size();
  out.resize(start + room);
  char* at = out.data() + start;
  if (device_id) {
    at = write_text(at, k_device);
    at = write_string(at, *device_id, device_escapes);
    *at++ = ',';
  } else {
    *at++ = '{';
  }
  at = write_text(at, fields.live ? k_live_true : k_live_false);
  at = write_string(at, fields.payload, *payload_escapes);
  at = write_text(at, k_received_at);
  at = write_optional(at, fields.received_at);
  at = write_text(at, k_sequence);
  at = write_optional(at, fields.received_sequence);
  at = write_text(at, fields.retain ? k_retain_true : k_retain_false);
  at = write_number(at, fields.revision);
  at = write_text(at, k_source);
  at = write_string(at, fields.source, *source_escapes);
  at = write_text(at, k_topic);
  at = write_string(at, fields.topic, *topic_escapes);
  *at++ = '}';
  out.resize(static_cast<std::size_t>(at - out.data()));
  return std::nullopt;
}

}  // namespace corvane::sessions
