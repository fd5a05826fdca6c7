#pragma once
// Helpers of the record case tables: read a JSON text from one source and answer "ok" or the
// reader's error text.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "records/record.hpp"

namespace corvane::records::testing {

// From JSON text: the error with its position.
template <class T>
std::string text_error(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? std::string("ok") : r.error().text();
}

// From a parsed value (command arguments): the error without position.
template <class T>
std::string value_error(std::string_view text) {
  auto parsed = parse_value(text);
  if (!parsed) return "unparsable: " + parsed.error().text();
  auto r = from_value<T>(*parsed);
  return r ? std::string("ok") : r.error().text();
}

// Reads a text that must be readable.
template <class T>
T read_ok(std::string_view text) {
  auto r = from_text<T>(text);
  if (!r) throw std::runtime_error("unreadable: " + r.error().text());
  return std::move(*r);
}

// The bytes of a golden file beside the tests.
inline std::string golden(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(CORVANE_RECORDS_GOLDEN_DIR) / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing golden file " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace corvane::records::testing
