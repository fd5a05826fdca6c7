/*
 * Connects the device history commands to the registry: status and cancel answer synchronously,
 * while the MQTT import steps run as coroutine tasks. The handlers get the HistoryState through
 * history_of, read their arguments from the call and turn results into a CommandOutcome.
 * outcome_of has one overload for a load state and one for a bare Status, and import_command picks
 * between them by the step's answer type.
 */
#include "history/history_area.hpp"

#include "history/history_query_commands.hpp"
#include "history/import_lifecycle.hpp"
#include "history/legacy_log_commands.hpp"
#include "history/mqtt_history_import.hpp"
#include "history/server_history_commands.hpp"
#include "records/record.hpp"
#include "trend/trend_log_state.hpp"

namespace corvane::history {
namespace {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;

// The trend-log state must be managed before a history command runs; otherwise this throws instead
// of answering a command error.
std::shared_ptr<HistoryState> history_of(CommandCall& call) {
  auto trend = call.context.state().find<trend::TrendLogState>();
  if (!trend) throw std::logic_error("the trend-log state is not managed");
  return trend->history_ptr();
}

CommandOutcome outcome_of(Result<records::HistoryLoadState> status) {
  if (!status) return host::command_error(status.error());
  return records::to_value(*status);
}

CommandOutcome get_device_history_status(CommandCall& call) {
  auto statuses = collect_history_status(*history_of(call), call.args.optional_text("deviceId"),
                                         call.args.optional_text("kind"));
  if (!statuses) return host::command_error(statuses.error());
  return records::to_value(*statuses);
}

CommandOutcome cancel_device_history_import(CommandCall& call) {
  auto state = history_of(call);
  auto canceled = cancel_history_import(
      *state, call.args.text("deviceId"), call.args.text("kind"), call.args.text("requestId"),
      call.args.optional_text("error").value_or("History import canceled"));
  if (!canceled) return host::command_error(canceled.error());
  // The result wraps an optional status. An event goes out only when there is one, but the command
  // answers true either way.
  if (*canceled) emit_history_progress(*state, call.context.events(), **canceled);
  return host::Value(true);
}

CommandOutcome outcome_of(Status done) {
  if (!done) return host::command_error(done.error());
  return host::Value(nullptr);
}

// A plain function pointer type, so import_command can deduce Request and Answer from the address
// of the step.
template <class Request, class Answer>
using ImportStep = asio::awaitable<Answer> (*)(HistoryCommandContext, Request);

// One import command: its request read, the step run, its answer written. The coroutine
// keeps what it awaits in named locals: the compiler mishandles temporaries inside a
// co_await expression.
template <class Request, class Answer>
asio::awaitable<CommandOutcome> import_command(CommandCall& call,
                                               ImportStep<Request, Answer> step) {
  // The context is built from *state, so this pointer must stay in the coroutine frame to keep the
  // object alive across the co_await.
  auto state = history_of(call);
  HistoryCommandContext context{*state, call.context.events(), call.context.runtime()};
  auto request = call.args.take_record<Request>("request");
  auto answer = co_await step(context, std::move(request));
  co_return outcome_of(std::move(answer));
}

}  // namespace

void register_history_area(host::AreaContext&, host::CommandRegistry& registry) {
  registry.add_sync("get_device_history_status", get_device_history_status);
  registry.add_sync("cancel_device_history_import", cancel_device_history_import);
  // The lambda is not a coroutine itself; it only passes on the awaitable of import_command, whose
  // frame holds the step pointer.
  registry.add_task("begin_mqtt_history_import", [](CommandCall& call) {
    return import_command(call, &begin_mqtt_history_import);
  });
  registry.add_task("append_mqtt_history_day", [](CommandCall& call) {
    return import_command(call, &append_mqtt_history_day);
  });
  registry.add_task("finish_mqtt_history_import", [](CommandCall& call) {
    return import_command(call, &finish_mqtt_history_import);
  });
  register_history_query_commands(registry);
  register_legacy_log_commands(registry);
  register_server_history_commands(registry);
}

}  // namespace corvane::history
