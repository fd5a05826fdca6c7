#pragma once
// The table of every command the pages may call. A command is answered only when a
// handler is registered for it with the dispatcher; the table fixes its arguments.

#include <span>
#include <string_view>

#include "host/record_arg.hpp"

namespace corvane::host {

enum class ArgKind {
  text,              // a string
  integer,           // signed 64-bit whole number
  integer32,         // signed 32-bit whole number
  unsigned_integer,  // unsigned 64-bit whole number
  port,              // 0..65535
  unsigned8,         // 0..255
  boolean,
  text_list,    // array of strings
  any,          // any JSON value, unchanged
  object,       // a JSON object, unchanged
  record,       // one record in its JSON form; `ArgSpec::record` reads it
  record_list,  // an array of such records, read as one std::vector
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  bool optional;                      // a missing key and null both mean absent
  const RecordArg* record = nullptr;  // record and record_list arguments
  // Carries a password, PIN, code, token or passphrase: a refusal names its kind, never
  // its value.
  bool secret = false;
};

enum class RunsOn { main_thread, task };

// The area whose handler does the work.
enum class Owner { app, groups, mqtt, connect, supervise, auth, trend, history };

struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;
  RunsOn runs;
  std::string_view result;  // what the command answers, in words
  Owner owner;
  bool called_by_ui;
};

// All commands, sorted by name.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive look-up; names outside the table's length range match nothing
// without any comparison.
const CommandSpec* find_command(std::string_view name);

// Commands whose handlers reject with {code, message} instead of a text.
bool rejects_with_object(std::string_view command);

}  // namespace corvane::host
