#pragma once
// Reading a command's arguments out of the call's argument object, with the error text the
// front end receives:
//   "invalid args `<key>` for command `<command>`: <reason>"
// and writing list answers as one compact array.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "records/record.hpp"

namespace corvane::records {

// What a call carries: the argument object as a parsed value, or a raw byte body.
struct RawBytesBody {};
using CommandBody = std::variant<const Json*, RawBytesBody>;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Looks `key` up (whole, case-sensitive) and reads it as T from the parsed value it borrows.
template <class T, class C = Codec<T>>
Result<T> read_command_argument(std::string_view command, std::string_view key,
                                const CommandBody& body) {
  if (std::holds_alternative<RawBytesBody>(body))
    return Err(invalid_args(key, command,
                            "command " + std::string(command) + " expected a value for key " +
                                std::string(key) + " but the IPC call used a bytes payload"));
  const Json* args = std::get<const Json*>(body);
  const auto missing = [&] {
    return invalid_args(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key));
  };
  if (!args || !args->is_object()) return Err(missing());
  const auto it = args->find(key);
  if (it == args->end()) return Err(missing());
  auto value = from_value<T, C>(*it);
  if (!value) return Err(invalid_args(key, command, value.error().message()));
  return std::move(*value);
}

template <class T, class C = Codec<T>>
Result<T> read_command_argument(std::string_view command, std::string_view key, const Json& args) {
  return read_command_argument<T, C>(command, key, CommandBody(&args));
}

// "[" the records written compact, separated by "," "]"; an empty list is "[]".
template <class T>
std::string write_list_answer(const std::vector<T>& items) {
  return to_compact(items);
}

}  // namespace corvane::records
