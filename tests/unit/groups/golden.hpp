#pragma once
// The golden groups files beside the tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::groups::testing {

// A golden file's text, without the line end the files end with.
inline std::string golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(CORVANE_GROUPS_GOLDEN_DIR) / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace corvane::groups::testing
