#pragma once
// The panic report. A panic is an uncaught exception or a fatal signal on any thread:
// it is logged once at Error with target "app_lib" as "panic: " and the message (only
// once logging is set up), reported on standard error, and the process exits with 101.

#include <string_view>

namespace corvane {

inline constexpr int k_panic_exit_code = 101;

// Installs the terminate handler and the fatal-signal handlers. Call once, first thing.
void install_panic_hook();

// Logs "panic: <message> at <file>:<line>" (the caller's position by default; spelled with
// builtins because clang 14 tooling cannot parse std::source_location) without ending the process:
// for work that ended by an exception where the caller survives it (a task, a command handler).
void log_panic(std::string_view message, const char* file = __builtin_FILE(),
               unsigned line = __builtin_LINE());

// Reports a fatal error as a panic and exits with code 101.
[[noreturn]] void fatal(std::string_view message, const char* file = __builtin_FILE(),
                        unsigned line = __builtin_LINE());

// The checkout's folder as the compiler named this build's files ("/home/u/src/corvane/"),
// empty when they were named relative to it.
std::string_view source_root();

// Where a panic says `file` lies: its path below `root` ("tests/unit/core/x.cpp"), or only
// its name when it lies elsewhere, so that no report shows where a checkout or build lies.
std::string_view source_position(std::string_view file, std::string_view root = source_root());

}  // namespace corvane
