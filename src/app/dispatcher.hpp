#pragma once
// The one handler of every named command. It selects the command by name, reads its
// arguments in the table's order and runs its handler: synchronous commands inline on
// the calling (main) thread, the others as tasks of the runtime. Exactly one answer is
// given per call, also when a handler throws or its task is dropped at shutdown.
//
// Registering (at start-up, before the event loop runs):
//   dispatcher.add_task("get_groups", [](CommandCall& call) -> awaitable<CommandOutcome> {...});
//   dispatcher.add_blocking("write_text_file", [](CommandCall& call) { ...; return json(); });
//   dispatcher.add_sync("get_otg_device_ip", [](CommandCall& call) { return json("..."); });
// The name must be in the command table; `add_sync` only for the table's main-thread
// commands. A handler answers a value, or an error (a JSON string, or {code, message}
// for the "corvane_auth_" commands).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/args.hpp"
#include "app/ipc.hpp"
#include "core/result.hpp"

namespace corvane::app {

using CommandOutcome = Result<nlohmann::json, nlohmann::json>;

struct CommandCall {
  AppHandle& app;
  std::string command;
  std::string window_label;  // the calling window
  Args args;
};

using SyncHandler = std::function<CommandOutcome(CommandCall&)>;
using BlockingHandler = std::function<CommandOutcome(CommandCall&)>;
using TaskHandler = std::function<boost::asio::awaitable<CommandOutcome>(CommandCall&)>;

// A handler's error as a JSON string.
inline Err<nlohmann::json> command_error(std::string text) {
  return Err(nlohmann::json(std::move(text)));
}

class Dispatcher final : public CommandInvoker {
 public:
  // Record arguments are read by the record layer's readers from the start.
  explicit Dispatcher(AppHandle& app);

  void add_sync(std::string_view name, SyncHandler handler);
  void add_task(std::string_view name, TaskHandler handler);
  // Runs on the runtime's blocking pool (file, database, crypto work).
  void add_blocking(std::string_view name, BlockingHandler handler);

  RecordReaders& records() { return records_; }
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
    const CommandSpec* spec = nullptr;
    SyncHandler sync;
    TaskHandler task;
    BlockingHandler blocking;
  };
  Entry& add(std::string_view name, bool sync);

  AppHandle& app_;
  RecordReaders records_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace corvane::app
