#pragma once
// Reading a command's arguments out of the call's JSON object, in the table's order,
// with the dispatcher's rejection texts. The first argument that fails rejects the
// call; later ones are not read.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "core/result.hpp"

namespace corvane::app {

// Checks one record's JSON form; answers the reader's message ("missing field `id`",
// "invalid type: ...") when the value does not fit. The area that owns a record adds
// its reader; a record without one must be an object.
using RecordReader = std::function<std::optional<std::string>(const nlohmann::json&)>;

class RecordReaders {
 public:
  void add(std::string record, RecordReader reader);
  const RecordReader* find(std::string_view record) const;

 private:
  std::map<std::string, RecordReader, std::less<>> readers_;
};

// The arguments of one call after reading: every present key holds a value of its
// table kind. Asking for a key or kind the table does not give the command is a
// programmer error (std::logic_error).
class Args {
 public:
  Args() = default;
  Args(std::span<const ArgSpec> specs, nlohmann::json values);

  bool has(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> optional_integer(std::string_view key) const;
  std::uint64_t unsigned_integer(std::string_view key) const;
  std::optional<std::uint64_t> optional_unsigned(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  // any, object, record and record-list arguments; null when an optional one is absent.
  const nlohmann::json& value(std::string_view key) const;

 private:
  const ArgSpec& spec(std::string_view key) const;
  const nlohmann::json* present(std::string_view key) const;

  std::span<const ArgSpec> specs_;
  nlohmann::json values_ = nlohmann::json::object();
};

// Reads `spec`'s arguments from `body`. A body that is not an object has no keys; a
// binary body (raw bytes) refuses every keyed argument.
Result<Args> read_args(const CommandSpec& spec, const nlohmann::json& body,
                       const RecordReaders& records);

// The JSON reader's message when `value` is not of `kind`, nothing when it is.
std::optional<std::string> check_value(const nlohmann::json& value, ArgKind kind,
                                       std::string_view record, const RecordReaders& records);

}  // namespace corvane::app
