#include "records/groups_export.hpp"

#include <ctime>

#include <fmt/format.h>

namespace corvane::records {
namespace {

// White space as Unicode defines it (what a trim of user-entered text removes).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at `i` (valid UTF-8 assumed) and its length.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(s[i]);
  length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + length > s.size()) {
    length = 1;
    return b;
  }
  if (length == 1) return b;
  char32_t c = b & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t length;
    if (!is_white_space(code_point_at(s, begin, length))) break;
    begin += length;
  }
  std::size_t end = begin;
  std::size_t last_non_blank_end = begin;
  while (end < s.size()) {
    std::size_t length;
    const bool blank = is_white_space(code_point_at(s, end, length));
    end += length;
    if (!blank) last_non_blank_end = end;
  }
  return s.substr(begin, last_non_blank_end - begin);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string format_exported_at(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(moment.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  auto nanos = (since_epoch - seconds).count();
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= std::chrono::seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      out += fmt::format(".{:06}", nanos / 1'000);
    else
      out += fmt::format(".{:09}", nanos);
  }
  return out + "+00:00";
}

void name_untitled_devices(std::vector<ExportedGroup>& groups) {
  unsigned counter = 0;
  for (auto& group : groups)
    for (auto& device : group.devices)
      if (trim_white_space(device.name).empty())
        device.name = "Untitled " + std::to_string(++counter);
}

bool same_import_address(std::string_view a, std::string_view b) {
  a = trim_white_space(a);
  b = trim_white_space(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace corvane::records
