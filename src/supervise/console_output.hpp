#pragma once
// The area's diagnostic lines ("[SUPERVISOR] ...", "[NETWORK_MONITOR] ..."), one whole
// line per call, flushed at once.

#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace corvane::supervise {

template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  std::string line = fmt::format(format, std::forward<Args>(args)...);
  line.push_back('\n');
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

template <class... Args>
void complain(fmt::format_string<Args...> format, Args&&... args) {
  std::string line = fmt::format(format, std::forward<Args>(args)...);
  line.push_back('\n');
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace corvane::supervise
