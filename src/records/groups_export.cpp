/*
 * Formats an export moment as UTC text, fills in blank unit names and compares addresses for
 * import. The three functions do not depend on each other; only the naming changes its argument,
 * in place.
 */
#include "records/groups_export.hpp"

#include <ctime>

#include <fmt/format.h>

#include "records/text_trim.hpp"

namespace corvane::records {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string format_exported_at(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(moment.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  auto nanos = (since_epoch - seconds).count();
  // `duration_cast` truncates toward zero, so moments before 1970 leave a negative remainder. At
  // -1.5 s the parts -1 s and -500'000'000 ns become -2 s and 500'000'000 ns.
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
    // The padding keeps leading zeros: 5'000 ns gives ".000005".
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
  // Lowering ASCII letters never changes the length, so unequal sizes settle it, and the loop can
  // index both texts.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace corvane::records
