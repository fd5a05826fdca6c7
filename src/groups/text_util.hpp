#pragma once
// Small text helpers of the groups store: trimming and the diagnostics
// lines it prints.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace corvane::groups {

// Without ASCII white space (space, tab, line feed, vertical tab, form feed, carriage
// return) at either end.
std::string_view trim_ascii(std::string_view text);

// One diagnostics line on standard output or standard error. Never given secrets.
template <class... Args>
void say(fmt::format_string<Args...> f, Args&&... args) {
  std::string line = fmt::format(f, std::forward<Args>(args)...);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}
template <class... Args>
void say_err(fmt::format_string<Args...> f, Args&&... args) {
  std::string line = fmt::format(f, std::forward<Args>(args)...);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace corvane::groups
