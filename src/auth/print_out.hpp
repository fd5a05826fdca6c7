#pragma once
// The authentication client's own lines on standard output, flushed at once so that they keep
// their place among the other areas' lines. Never given secrets.

#include <cstdio>
#include <string>

namespace corvane::auth {

inline void print_out(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace corvane::auth
