#pragma once
// Diagnostic lines of the back end's areas ("[MQTT] ...", "[SUPERVISOR] ..."): one whole
// line per call, flushed at once, so lines of several threads never interleave.

#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace corvane {

namespace detail {
inline void put_line(std::string line, std::FILE* stream) {
  line.push_back('\n');
  std::fputs(line.c_str(), stream);
  std::fflush(stream);
}
}  // namespace detail

// On standard output.
template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  detail::put_line(fmt::format(format, std::forward<Args>(args)...), stdout);
}

// On standard error.
template <class... Args>
void complain(fmt::format_string<Args...> format, Args&&... args) {
  detail::put_line(fmt::format(format, std::forward<Args>(args)...), stderr);
}

}  // namespace corvane
