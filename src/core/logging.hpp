#pragma once
// Process-wide logging: one line per record, "[date][time][target][LEVEL] message",
// written to standard output and to a log file in the per-user log folder. Records
// below the configured level are dropped. Safe to call from any thread, before and
// after init(): before init() records go to standard output only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace corvane::log {

enum class Level { error = 0, warn = 1, info = 2, debug = 3, trace = 4 };

std::string_view level_name(Level level);

struct Settings {
  std::filesystem::path folder;  // empty: no file target
  std::string base_name = "corvane-korbethimal";
  std::uint64_t max_file_size = 5'000'000;  // rotated at start-up when larger than this
  int keep_files = 3;
  Level level = Level::info;
  bool to_stdout = true;
  // Targets beginning with one of these prefixes log only from Error (the windowing layer).
  std::vector<std::string> quiet_target_prefixes = {"gtk", "webkit", "glib", "gdk"};
};

// Opens the file target (rotating it first) and starts logging with these settings.
// Returns an error text when the folder or file cannot be opened; logging then
// continues on standard output alone.
std::optional<std::string> init(const Settings& settings);
bool is_initialized();
// Flushes and closes the file target; later records go to standard output only. Undoes
// capture_standard_streams().
void shutdown();

// From now on every line the program prints with stdio (printf, fprintf(stderr, ...):
// the "[TAG] ..." diagnostics) also reaches the log file, as a record of target
// "app_lib" at Info (standard output) or Error (standard error); the terminal sees the
// line unchanged. Call once, after init(), on the main thread before other threads
// print.
void capture_standard_streams();

// A line for the terminal that carries a secret (the bridge's token): standard output
// sees `line`, the log file `logged` in its place.
void print_redacted(std::string_view line, std::string_view logged);

// Start-up rotation: when "<base>.log" in `folder` is larger than `max_file_size`,
// older rotated files "<base>_YYYY-MM-DD_HH-MM-SS.log" are deleted until
// `keep_files - 2` remain and the current file becomes "<base>_<now UTC>.log".
// Returns the new name of the rotated file, if it rotated.
std::optional<std::filesystem::path> rotate_at_start(const std::filesystem::path& folder,
                                                     std::string_view base_name,
                                                     std::uint64_t max_file_size, int keep_files,
                                                     std::chrono::system_clock::time_point now);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::error, target))
    write(Level::error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::warn, target))
    write(Level::warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::info, target))
    write(Level::info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::debug, target))
    write(Level::debug, target, fmt::format(f, std::forward<Args>(args)...));
}

// Module-path targets used across the back end.
namespace target {
inline constexpr std::string_view app = "app_lib";
inline constexpr std::string_view mqtt = "app_lib::mqtt_handler";
inline constexpr std::string_view network_monitor = "app_lib::network_monitor";
inline constexpr std::string_view auth_client = "app_lib::corvane_auth_client";
inline constexpr std::string_view popup = "app_lib::popup_handler";
inline constexpr std::string_view trend_commands = "app_lib::trend_logs::commands";
inline constexpr std::string_view history = "app_lib::trend_logs::history";
inline constexpr std::string_view history_commands = "app_lib::trend_logs::history_commands";
inline constexpr std::string_view device_log_store = "app_lib::trend_logs::device_log_store";
}  // namespace target

}  // namespace corvane::log
