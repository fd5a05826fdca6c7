#pragma once
// The one handler of every named command, and the registry the areas offer their
// commands through (the contract is host/command_registry.hpp). It selects the command
// by name, reads its arguments in the table's order and runs its handler: synchronous
// commands inline on the calling (main) thread, the others as tasks of the runtime.
// Exactly one answer is given per call, also when a handler throws or its task is
// dropped at shutdown.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/ipc.hpp"
#include "host/command_registry.hpp"
#include "host/command_table.hpp"

namespace corvane::app {

using host::BlockingHandler;
using host::command_error;
using host::CommandCall;
using host::CommandOutcome;
using host::SyncHandler;
using host::TaskHandler;

class Dispatcher final : public host::CommandRegistry, public CommandInvoker {
 public:
  explicit Dispatcher(AppHandle& app);

  // The name must be in the command table, registered once; `add_sync` only for the
  // table's main-thread commands. Anything else throws std::logic_error.
  void add_sync(std::string_view name, SyncHandler handler) override;
  void add_task(std::string_view name, TaskHandler handler) override;
  void add_blocking(std::string_view name, BlockingHandler handler) override;
  void add_blocking_on_user_path(std::string_view name, BlockingHandler handler) override;

  bool is_registered(std::string_view name) const;
  std::vector<std::string> registered() const;

  // Handled (true): exactly one answer will be given through `reply`. Not handled
  // (false): no command of that name is answered; `reply` is not called.
  bool dispatch(std::string_view window_label, std::string_view command, nlohmann::json args,
                ReplyFn reply);

  // CommandInvoker: answers an unhandled name with "Command <name> not found".
  void invoke(std::string_view window_label, std::string_view command, nlohmann::json args,
              ReplyFn reply) override;

 private:
  struct Entry {
    const host::CommandSpec* spec = nullptr;
    SyncHandler sync;
    TaskHandler task;
    BlockingHandler blocking;
    bool on_user_path = false;
  };
  Entry& add(std::string_view name, bool sync);

  AppHandle& app_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace corvane::app
