/*
 * Assembles the argument error text by appending key, command and reason verbatim; backticks
 * inside them are not escaped.
 */
#include "records/command_args.hpp"

namespace corvane::records {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key);
  out.append("` for command `");
  out.append(command);
  out.append("`: ");
  out.append(reason);
  return out;
}

}  // namespace corvane::records
