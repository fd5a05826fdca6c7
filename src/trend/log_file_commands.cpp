/*
 * Answers three commands as coroutines, which the function at the bottom registers under their
 * names. The CSV export checks the output path, waits for the job lock and then writes on a worker
 * pool, reporting progress before and after. Revealing a file also leaves the command's task,
 * while the alarm query stays on it. A failed step ends the command with that step's error text.
 */
#include "trend/log_file_commands.hpp"

#include <variant>

#include "platform/file_reveal.hpp"
#include "records/trend/log_csv_export.hpp"
#include "trend/command_support.hpp"
#include "trend/csv_export_file.hpp"
#include "trend/file_data_source.hpp"
#include "trend/log_csv_writers.hpp"
#include "trend/trend_progress_events.hpp"

namespace corvane::trend {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;

namespace {

// Both writers emit eight fields per record; the export reports this number as its column count,
// so it must change with their headers.
constexpr std::uint64_t k_log_csv_columns = 8;

// The explicit reference return type keeps the lambda from copying the path, so the result is
// valid only while `request` lives unchanged.
const std::string& output_path_of(const records::LogCsvExportRequest& request) {
  return std::visit([](const auto& chosen) -> const std::string& { return chosen.output_path; },
                    request.alternative);
}

Result<std::uint64_t> write_log_csv(records::LogCsvExportRequest request,
                                    const std::atomic<bool>& cancel) {
  // Only the rows are moved out; the path is still read from the request, which this function owns
  // until the writer returns.
  if (auto* audit = std::get_if<records::LogCsvExportRequest::Audit>(&request.alternative))
    return write_audit_csv_rows(audit->output_path, std::move(audit->rows), cancel);
  auto& notifications = std::get<records::LogCsvExportRequest::Notifications>(request.alternative);
  return write_notification_csv_rows(notifications.output_path, std::move(notifications.rows),
                                     cancel);
}

asio::awaitable<CommandOutcome> export_log_csv(CommandCall& call) {
  auto request = call.args.take_record<records::LogCsvExportRequest>("request");
  // A copy, because the request is moved into the worker below and the path is needed again for
  // the answer.
  const std::string output_path = output_path_of(request);
  if (auto usable = check_csv_output_path(output_path); !usable)
    co_return host::command_error(usable.error());
  auto state = state_of(call);
  auto locking = job_lock(*state);
  // Held until the coroutine ends, so the lock covers the whole write and not just its start.
  auto job = co_await std::move(locking);
  const CancelFlag cancel = state->begin_export();
  auto& events = call.context.events();
  emit_trend_progress(events, "Writing log CSV", 0, 1);
  // Mutable, so the captured rows can be moved on to the writer; the closure is therefore good for
  // one run.
  auto work = [request = std::move(request), cancel]() mutable {
    return write_log_csv(std::move(request), *cancel);
  };
  auto writing = on_user_path_pool(call, "Log CSV export worker join error: ", std::move(work));
  auto rows = co_await std::move(writing);
  if (!rows) co_return host::command_error(rows.error());
  emit_trend_progress(events, "Complete", 1, 1);
  co_return records::to_value(
      records::CsvExportResult{true, *rows, k_log_csv_columns, output_path, std::nullopt});
}

// A short query: on the command's own task.
asio::awaitable<CommandOutcome> query_file_alarm_logs(CommandCall& call) {
  auto state = state_of(call);
  auto native = require_file_data_source(*state);
  if (!native) co_return host::command_error(native.error());
  // Only a native dataset has an alarm log in file mode.
  if (!*native) co_return host::Value(host::Value::array());
  auto reader = native_reader_of(*state);
  if (!reader) co_return host::command_error(reader.error());
  // A missing, zero or negative limit becomes -1, which the reader takes as no limit: 0 gives -1,
  // 50 stays 50.
  const std::int64_t limit = call.args.optional_integer("limit").value_or(-1);
  co_return answer((*reader)->alarms(**native, call.args.optional_integer("beforeTsMs"),
                                     call.args.optional_text("level").value_or(""),
                                     limit > 0 ? limit : -1));
}

// The bus call waits for the file manager's answer: off the workers.
asio::awaitable<CommandOutcome> reveal_in_file_explorer(CommandCall& call) {
  // The path is captured by value, so the worker does not read the call's arguments.
  auto work = [path = call.args.text("path")] { return platform::reveal_in_file_manager(path); };
  auto revealing = on_blocking_pool(call, "Failed to open File Explorer: ", std::move(work));
  auto shown = co_await std::move(revealing);
  if (!shown) co_return host::command_error(shown.error());
  co_return host::Value(true);
}

}  // namespace

void register_log_file_commands(host::CommandRegistry& registry) {
  registry.add_task("export_log_csv", export_log_csv);
  registry.add_task("query_file_alarm_logs", query_file_alarm_logs);
  registry.add_task("reveal_in_file_explorer", reveal_in_file_explorer);
}

}  // namespace corvane::trend
