/*
 * Connects the front end's history commands to the code that reads the database. Each coroutine
 * command resolves a read handle for the requested device, kind and generation, packs what the
 * work needs into a lambda and awaits run_history_work. Queries are also entered in the open-query
 * registry, where the cancel command finds them by consumer and query id. Exports take the trend
 * job lock first and report their progress as events.
 */
#include "history/history_query_commands.hpp"

#include "core/uuid.hpp"
#include "history/history_csv_export.hpp"
#include "history/history_detail.hpp"
#include "history/history_query.hpp"
#include "history/history_worker.hpp"
#include "history/import_lifecycle.hpp"
#include "history/open_queries.hpp"
#include "records/record.hpp"
#include "records/trend/command_results.hpp"
#include "trend/trend_log_state.hpp"

namespace corvane::history {
namespace {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;

// A constant passed on in the export's result; it is not counted from the written file.
constexpr std::uint64_t k_csv_columns = 8;

// A missing state is a mistake in the program's setup and not in the request, hence an exception
// instead of a command error.
std::shared_ptr<trend::TrendLogState> trend_of(CommandCall& call) {
  auto trend = call.context.state().find<trend::TrendLogState>();
  if (!trend) throw std::logic_error("the trend-log state is not managed");
  return trend;
}

// A query's place in the open-query registry, given up once.
struct QueryRegistration {
  // Held by reference, so the state must outlive the registration. In query_device_history the
  // shared pointer is declared earlier and therefore destroyed later.
  HistoryState& state;
  std::string consumer_id;
  std::string query_id;
  bool closed = false;

  Status close() {
    // Set before the call, so the destructor does not close a second time even when this close
    // fails.
    closed = true;
    return close_history_query(state, consumer_id, query_id);
  }
  ~QueryRegistration() {
    // A destructor cannot return the error, so it is dropped here; the normal path calls close and
    // sees it.
    if (!closed) (void)close_history_query(state, consumer_id, query_id);
  }
};

// The coroutines keep what they await in named locals: the compiler mishandles
// temporaries inside a co_await expression.
asio::awaitable<CommandOutcome> query_device_history(CommandCall& call) {
  auto state = trend_of(call)->history_ptr();
  auto request = call.args.take_record<records::HistoryQuery>("request");
  // Resolved before the query is registered, so a failure here leaves no registration to undo.
  auto database = history_read_handle(*state, request.device_id, request.kind, request.generation);
  if (!database) co_return host::command_error(database.error());
  // Fresh ids keep queries sent without ids from sharing a registry entry.
  const std::string consumer_id = request.consumer_id.value_or(new_uuid_v4());
  const std::string query_id = request.query_id.value_or(new_uuid_v4());
  auto handle = open_history_query(*state, consumer_id, query_id);
  if (!handle) co_return host::command_error(handle.error());
  // Removed on every way out, also when the command is abandoned at shutdown.
  QueryRegistration registration{*state, consumer_id, query_id};
  // The ids above were copied out before this move empties the request. The lambda owns all it
  // uses, including the handle through which a cancel reaches the query.
  auto work = [database = std::move(*database), request = std::move(request),
               handle = std::move(*handle)] { return query_history(*database, request, handle); };
  auto page = co_await run_history_work(*state, call.context.runtime(), std::move(work));
  // Closed before the page is looked at; a failed close is returned even if the page was read.
  if (auto closed = registration.close(); !closed) co_return host::command_error(closed.error());
  if (!page) co_return host::command_error(page.error());
  co_return records::to_value(*page);
}

CommandOutcome cancel_device_history_query(CommandCall& call) {
  auto canceled = cancel_history_query(trend_of(call)->history(), call.args.text("consumerId"),
                                       call.args.text("queryId"));
  if (!canceled) return host::command_error(canceled.error());
  return host::Value(*canceled);
}

asio::awaitable<CommandOutcome> get_device_history_detail(CommandCall& call) {
  auto state = trend_of(call)->history_ptr();
  auto database = history_read_handle(*state, call.args.text("deviceId"), call.args.text("kind"),
                                      call.args.text("generation"));
  if (!database) co_return host::command_error(database.error());
  // The row id is copied into the lambda, so the work does not read the call's arguments.
  auto work = [database = std::move(*database), row_id = call.args.text("rowId")] {
    return read_history_detail(*database, row_id);
  };
  auto detail = co_await run_history_work(*state, call.context.runtime(), std::move(work));
  if (!detail) co_return host::command_error(detail.error());
  // Goes through JSON text to turn the nlohmann value into a host value.
  co_return host::Value::parse(detail->dump());
}

asio::awaitable<CommandOutcome> export_device_history_csv(CommandCall& call) {
  auto trend = trend_of(call);
  auto state = trend->history_ptr();
  auto request = call.args.take_record<records::HistoryExportRequest>("request");
  auto database = history_read_handle(*state, request.device_id, request.kind, request.generation);
  if (!database) co_return host::command_error(database.error());
  // Held in a local until the coroutine ends, so the lock also covers the completion event. The
  // cancel flag is obtained only after the wait for the lock.
  auto job = co_await trend->trend_job_lock().lock();
  trend::CancelFlag cancel = trend->begin_export();
  host::Events& events = call.context.events();
  emit_history_csv_stage(events, k_history_csv_stage, 0, 1, 0,
                         "Unable to deliver CSV export progress: ");
  // Copied before the request is moved into the lambda, because the result still needs it.
  const std::string output_path = request.output_path;
  auto work = [database = std::move(*database), request = std::move(request), cancel, &events,
               &clock = state->clock()] {
    return export_history_csv(*database, request, *cancel, clock, events);
  };
  auto written = co_await run_history_work(*state, call.context.runtime(), std::move(work));
  // A failed export returns here, so no "Complete" event is sent for it.
  if (!written) co_return host::command_error(written.error());
  emit_history_csv_stage(events, "Complete", *written, *written, 100,
                         "Unable to deliver CSV export completion: ");
  co_return records::to_value(
      records::CsvExportResult{true, *written, k_csv_columns, output_path, std::nullopt});
}

}  // namespace

// The commands that await work are registered as tasks; the cancel is a plain function that awaits
// nothing.
void register_history_query_commands(host::CommandRegistry& registry) {
  registry.add_task("query_device_history", query_device_history);
  registry.add_sync("cancel_device_history_query", cancel_device_history_query);
  registry.add_task("get_device_history_detail", get_device_history_detail);
  registry.add_task("export_device_history_csv", export_device_history_csv);
}

}  // namespace corvane::history
