#pragma once
// Commands that recover from a damaged store: a command that fails after SQLite met damage
// in one of the stores it touched (the two trend databases, the native datasets) sets
// what a fresh look finds damaged aside and answers, instead of its own failure, where the
// old file went; the next command works on a new one. Without this a store damaged below
// its first page would fail every command of its kind until the user found the file.
//
// The trend-log database is set aside under its own lock; the device store and the native
// datasets only while no long trend job runs (the trend job lock is free at once), since a
// job writes them without holding anything else. When a job runs the failure is answered
// as it is, and the next command that meets the damage sets it aside.
//
//   RecoveringCommands recovering(registry);
//   register_trend_log_commands(recovering, data_folder);

#include <string_view>

#include "host/command_registry.hpp"

namespace corvane::trend {

// Registers every handler with `inner`, wrapped as above. The wrapped handlers find the
// trend-log state (trend/trend_log_state.hpp) in the managed state of the call; `inner`
// must outlive this registry only while commands are being registered.
class RecoveringCommands final : public host::CommandRegistry {
 public:
  explicit RecoveringCommands(host::CommandRegistry& inner) : inner_(inner) {}

  void add_sync(std::string_view name, host::SyncHandler handler) override;
  void add_task(std::string_view name, host::TaskHandler handler) override;
  void add_blocking(std::string_view name, host::BlockingHandler handler) override;
  void add_blocking_on_user_path(std::string_view name, host::BlockingHandler handler) override;

 private:
  host::CommandRegistry& inner_;
};

}  // namespace corvane::trend
