#include "trend/damaged_store_files.hpp"

#include <chrono>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "platform/set_aside_file.hpp"
#include "trend/device_trend_store.hpp"
#include "trend/trend_log_db.hpp"
#include "trend/trend_log_state.hpp"

namespace corvane::trend {

namespace fs = std::filesystem;

namespace {

void print_notice(const std::string& text) {
  std::printf("[TrendLogs] %s\n", text.c_str());
  std::fflush(stdout);
}

// The trend-log database, held: its connection is closed before its file moves, so that no
// write of it lands in the copy set aside.
std::optional<std::string> recover_trend_log_store(TrendLogState& state) {
  auto held = state.lock_trend_log_store();
  if (!held.path) return std::nullopt;
  const fs::path path = *held.path;
  const auto damage = find_damage(path);
  if (!damage) return std::nullopt;
  if (held.store) held.store->connection().leave_wal_on_close();
  held.store.reset();
  const auto aside = set_damaged_file_aside(path, "The trend database", *damage);
  // Reopened either way: a new database in its place, or the old one again when it could
  // not be moved (a failed open leaves the store let go, and the next command tries again).
  if (auto reopened = open_trend_db(path)) held.store = std::move(*reopened);
  return aside.text;
}

std::optional<std::string> recover_device_store(TrendLogState& state) {
  const auto store = state.device_store();
  if (!store) return std::nullopt;
  const auto damage = find_damage(store->path);
  if (!damage) return std::nullopt;
  const auto aside = set_damaged_file_aside(store->path, "The device trend store", *damage);
  // The store holds only its path: a failure here shows again at its next command.
  if (aside.moved) (void)init_device_trend_schema(store->path);
  return aside.text;
}

}  // namespace

SetAsideOutcome set_damaged_file_aside(const fs::path& path, std::string_view what,
                                       const SqliteError& damage) {
  auto aside = platform::set_file_aside(path, ".unreadable-", std::chrono::system_clock::now(),
                                        platform::k_sqlite_side_files);
  SetAsideOutcome outcome;
  if (!aside) {
    outcome.text = fmt::format("{} cannot be read ({}) and could not be set aside: {}",
                               path.string(), damage.message, aside.error());
  } else {
    outcome.moved = true;
    outcome.text = platform::set_aside_notice(what, path, damage.message, *aside,
                                              "a new empty one was made in its place");
  }
  print_notice(outcome.text);
  return outcome;
}

std::vector<std::string> recover_damaged_trend_stores(TrendLogState& state,
                                                      std::span<const fs::path> damaged,
                                                      bool device_store_unused) {
  std::vector<std::string> told;
  std::optional<fs::path> logs;
  {
    auto held = state.lock_trend_log_store();
    logs = held.path;
  }
  if (logs && names_file_in(damaged, *logs))
    if (auto text = recover_trend_log_store(state)) told.push_back(std::move(*text));
  const auto device = state.device_store();
  if (device_store_unused && device && names_file_in(damaged, device->path))
    if (auto text = recover_device_store(state)) told.push_back(std::move(*text));
  return told;
}

}  // namespace corvane::trend
