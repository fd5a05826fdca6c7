/*
 * Helpers for tests that work on real files: a folder that lives as long as its object, a listing
 * of a folder in a stable order, and a CSV reader. The reader runs a Python child process and
 * takes the records back as JSON over a pipe, so a written file is judged by a parser other than
 * the code under test.
 */
#pragma once
// A temporary folder per test, removed afterwards.

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvane::history::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "corvane-history-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so `name` holds the real path only after
    // this call.
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~TempFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The names in `folder`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // A missing folder counts as empty; the iterator below would throw on it.
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The records of a CSV file as Python's csv module reads them (byte-order mark dropped).
inline nlohmann::json read_csv_with_python(const std::filesystem::path& file) {
  const std::string command =
      "/usr/bin/python3 -c 'import csv,json,sys; "
      "print(json.dumps(list(csv.reader(open(sys.argv[1], encoding=\"utf-8-sig\", "
      "newline=\"\")))))' '" +
      file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return nullptr;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  // With exceptions off, unreadable output comes back as a discarded value.
  return nlohmann::json::parse(out, nullptr, false);
}

}  // namespace corvane::history::testing
