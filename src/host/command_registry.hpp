#pragma once
// The command contract: how an area offers its commands to the running console.
//
// Each area has one registration entry point in its public header, called once at
// start-up before the event loop runs, and the console's assembly (src/app/areas/)
// calls it:
//
//   void register_groups_area(host::AreaContext& context, host::CommandRegistry& registry) {
//     auto service = std::make_shared<GroupsService>(...);
//     context.state().manage(service);                       // managed state, by type
//     context.services().ensure_groups_key = [service] { ... };  // setup-hook slots
//     registry.add_blocking("create_group", [](host::CommandCall& call) -> host::CommandOutcome {
//       auto service = call.context.state().find<GroupsService>();
//       const auto& payload = call.args.record<records::CreateGroupPayload>("payload");
//       auto group = create_group(*service, payload);
//       if (!group) return host::command_error(group.error());   // "Group not found"
//       return records::to_value(*group);       // keys in the record's declared order
//     });
//   }
//
// - The name must be in the command table (host/command_table.hpp), which fixes the
//   arguments: the dispatcher has read and checked every argument in the table's order
//   before the handler runs, and hands over the records it read (`call.args.record<T>`,
//   T the record type the table names). A bad argument never reaches the handler.
// - `add_sync` is for the table's main-thread commands only, and must return at once;
//   `add_blocking` runs on the runtime's blocking pool (files, databases, crypto);
//   `add_task` is a coroutine on the runtime's workers (network, timers);
//   `add_blocking_on_user_path` is `add_blocking` for a command that opens a path the
//   page names, which may never return (a share that stopped answering). Registering
//   a name twice, on the wrong kind, or outside the table throws std::logic_error.
// - A handler answers a `Value` (an insertion-ordered JSON value: write records with
//   `records::to_value`, never through a sorting `nlohmann::json`), or an error: a JSON
//   string (`command_error`), or {code, message} for the "corvane_auth_" commands.
// - A handler that throws is answered with an internal error and logged as a panic;
//   expected failures are values.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "host/area_context.hpp"
#include "host/args.hpp"
#include "host/value.hpp"

namespace corvane::host {

using CommandOutcome = Result<Value, Value>;

struct CommandCall {
  AreaContext& context;
  std::string command;
  std::string window_label;  // the calling window, as its transport knows it
  Args args;
};

using SyncHandler = std::function<CommandOutcome(CommandCall&)>;
using BlockingHandler = std::function<CommandOutcome(CommandCall&)>;
using TaskHandler = std::function<boost::asio::awaitable<CommandOutcome>(CommandCall&)>;

// A handler's error as a JSON string.
inline Err<Value> command_error(std::string text) { return Err(Value(std::move(text))); }

class CommandRegistry {
 public:
  virtual ~CommandRegistry() = default;
  // Answered on the main thread inside the call (the table's main-thread commands).
  virtual void add_sync(std::string_view name, SyncHandler handler) = 0;
  // A coroutine on the runtime's workers.
  virtual void add_task(std::string_view name, TaskHandler handler) = 0;
  // Runs on the runtime's blocking pool (file, database, crypto work).
  virtual void add_blocking(std::string_view name, BlockingHandler handler) = 0;
  // `add_blocking` for a command that opens a path the page names: such commands together
  // hold at most all blocking threads but one (Runtime::run_blocking_on_user_path).
  virtual void add_blocking_on_user_path(std::string_view name, BlockingHandler handler) {
    add_blocking(name, std::move(handler));
  }
};

}  // namespace corvane::host
