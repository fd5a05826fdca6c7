#pragma once
// Reading a command's arguments out of the call's JSON object, in the table's order,
// with the dispatcher's rejection texts. The first argument that fails rejects the
// call; later ones are not read. Record arguments are read once, here, by the record's
// own reader; the handler takes the record itself from `Args`.

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "host/command_table.hpp"

namespace corvane::host {

// The arguments of one call after reading: every present key holds a value of its
// table kind. Asking for a key or kind the table does not give the command is a
// programmer error (std::logic_error).
class Args {
 public:
  using Records = std::map<std::string, std::any, std::less<>>;

  Args() = default;
  Args(std::span<const ArgSpec> specs, nlohmann::json values, Records records);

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
  // any and object arguments, and a record argument's JSON as the page sent it; null
  // when an optional one is absent.
  const nlohmann::json& value(std::string_view key) const;

  // The record the dispatcher read for `key`: T is the type the table names
  // (std::vector<R> for a list of records).
  template <class T>
  const T& record(std::string_view key) const {
    return *record_ptr<T>(key);
  }
  // The same, moved out of the arguments (for large records the handler consumes).
  template <class T>
  T take_record(std::string_view key) {
    return std::move(*const_cast<T*>(record_ptr<T>(key)));
  }

 private:
  const ArgSpec& spec(std::string_view key) const;
  const nlohmann::json* present(std::string_view key) const;
  const std::any& record_value(std::string_view key) const;

  template <class T>
  const T* record_ptr(std::string_view key) const {
    const T* found = std::any_cast<T>(&record_value(key));
    if (found == nullptr)
      throw std::logic_error("argument " + std::string(key) + " is read as the wrong record");
    return found;
  }

  std::span<const ArgSpec> specs_;
  nlohmann::json values_ = nlohmann::json::object();
  Records records_;
};

// Reads `spec`'s arguments from `body`, taking the values it reads out of it. A body
// that is not an object has no keys; a binary body (raw bytes) refuses every keyed
// argument.
Result<Args> read_args(const CommandSpec& spec, nlohmann::json body);

}  // namespace corvane::host
