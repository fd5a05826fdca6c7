/*
 * Binds two host commands to the same import run. Each handler unpacks its arguments, awaits
 * run_history_import on the shared history state and turns a failed result into a command error;
 * they differ in how the days are chosen and in what is answered.
 */
#include "history/server_history_commands.hpp"

#include "core/uuid.hpp"
#include "history/server_history_import.hpp"
#include "records/record.hpp"
#include "trend/command_support.hpp"

namespace corvane::history {
namespace {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;

std::shared_ptr<HistoryState> shared_history(CommandCall& call) {
  return trend::state_of(call)->history_ptr();
}

asio::awaitable<CommandOutcome> load_device_history(CommandCall& call) {
  auto request = call.args.take_record<records::HistoryLoadRequest>("request");
  auto importing =
      run_history_import(call.context, shared_history(call), std::move(request), std::nullopt);
  auto loaded = co_await std::move(importing);
  if (!loaded) co_return host::command_error(std::move(loaded).error());
  co_return records::to_value(*loaded);
}

asio::awaitable<CommandOutcome> import_device_logs(CommandCall& call) {
  // This command reads no request id from its arguments, so a fresh UUID identifies the run.
  records::HistoryLoadRequest request{call.args.text("deviceId"), call.args.text("ipAddress"),
                                      call.args.text("kind"), new_uuid_v4()};
  // An empty list still counts as given: no catalogue is fetched, no day is imported, and the run
  // goes straight to the rebuild.
  auto importing = run_history_import(call.context, shared_history(call), std::move(request),
                                      call.args.text_list("dates"));
  auto loaded = co_await std::move(importing);
  if (!loaded) co_return host::command_error(std::move(loaded).error());
  co_return host::Value(loaded->physical_rows);
}

}  // namespace

void register_server_history_commands(host::CommandRegistry& registry) {
  registry.add_task("load_device_history", load_device_history);
  registry.add_task("import_device_logs", import_device_logs);
}

}  // namespace corvane::history
