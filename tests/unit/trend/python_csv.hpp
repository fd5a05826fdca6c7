#pragma once
// Reading a written CSV file from outside, with Python's csv module (read_csv.py), as
// other tools would. Needs CORVANE_TREND_TEST_DIR, the folder of read_csv.py.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvane::testing {

struct PythonCsv {
  bool bom = false;  // the file starts with a UTF-8 byte-order mark
  std::vector<std::vector<std::string>> rows;
};

inline PythonCsv read_csv_with_python(const std::filesystem::path& file) {
  // Quoted: the checkout's path may hold a space.
  const std::string command =
      "/usr/bin/python3 '" CORVANE_TREND_TEST_DIR "/read_csv.py' '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return {};
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << output;
  const auto parsed = nlohmann::json::parse(output);
  return {parsed["bom"].get<bool>(), parsed["rows"].get<std::vector<std::vector<std::string>>>()};
}

}  // namespace corvane::testing
