/*
 * Drives an import whose days arrive one at a time, as coroutines that send database work to the
 * blocking pool. Begin registers the import and opens its database. Append and finish look the
 * import up again by device, kind and request id, then hold its day lock to the end. Finish
 * compares the days counted by append with the expected total before it rebuilds the rows and
 * completes the import. Steps share the import's database and cancel flag, so a cancel reaches
 * work that is already running.
 */
#include "history/mqtt_history_import.hpp"

#include <fmt/format.h>

#include "history/history_db.hpp"
#include "history/history_rules.hpp"
#include "history/history_worker.hpp"
#include "history/import_lifecycle.hpp"
#include "history/logical_rows.hpp"
#include "history/raw_events.hpp"

namespace corvane::history {
namespace {

namespace asio = boost::asio;

// Runs `step` on the blocking pool holding one history permit until it ends.
template <class Step>
asio::awaitable<std::invoke_result_t<Step>> blocking_step(HistoryCommandContext& context,
                                                          Step step) {
  return run_history_work(context.state, context.runtime, std::move(step));
}

// Fails the import with `error` and reports it; answers the text the command rejects with.
std::string fail_import(HistoryCommandContext& context, const ActiveImport& import,
                        std::string error) {
  // If the failure itself can't be recorded, that error is answered instead and no progress event
  // goes out.
  if (auto failed = fail_history_import(context.state, import, error); !failed)
    return failed.error();
  emit_history_progress(context.state, context.events, import);
  return error;
}

Result<records::HistoryLoadState> latest_status(HistoryCommandContext& context,
                                                const ActiveImport& import) {
  auto statuses =
      collect_history_status(context.state, import.database->device_id(), import.database->kind());
  if (!statuses) return Err(statuses.error());
  if (statuses->empty()) return Err(std::string("History request no longer exists"));
  return statuses->back();
}

// Holds the import's day lock until it goes.
struct DayLockHold {
  std::shared_ptr<AsyncSemaphore> lock;
  AsyncSemaphore::Permit permit;
};

asio::awaitable<Result<std::shared_ptr<DayLockHold>>> take_day_lock(const ActiveImport& import) {
  // Exceptions from waiting on the lock are turned into an error text here, so callers handle one
  // kind of failure.
  try {
    auto permit = co_await import.day_lock->acquire();
    auto hold = std::make_shared<DayLockHold>(DayLockHold{import.day_lock, std::move(permit)});
    co_return hold;
  } catch (...) {
    co_return Err("History database: " + describe_failure(std::current_exception()));
  }
}

}  // namespace

asio::awaitable<Result<records::HistoryLoadState>> begin_mqtt_history_import(
    HistoryCommandContext context, records::MqttHistoryRequest request) {
  auto data_dir = history_data_dir();
  if (!data_dir) co_return Err(data_dir.error());
  auto import = begin_history_import(
      context.state, *data_dir,
      {request.device_id, request.kind, request.request_id, request.total_days, "mqtt"});
  if (!import) co_return Err(import.error());
  auto database = (*import)->database;
  auto cancel = (*import)->cancel;
  // The lambda copies the shared pointers, which keeps the database and the cancel flag alive
  // while the step runs on another thread.
  auto open_step = [database, cancel] { return open_history_db_blocking(*cancel, *database); };
  auto opened = co_await blocking_step(context, std::move(open_step));
  if (!opened) co_return Err(fail_import(context, **import, opened.error()));
  // The import may have been canceled while the database was opening, so the flag is read again
  // before progress is reported.
  if (auto canceled = import_canceled_error(*cancel); !canceled) co_return Err(canceled.error());
  emit_history_progress(context.state, context.events, **import);
  co_return latest_status(context, **import);
}

asio::awaitable<Status> append_mqtt_history_day(HistoryCommandContext context,
                                                records::MqttHistoryDay request) {
  auto import =
      find_active_import(context.state, request.device_id, request.kind, request.request_id);
  if (!import) co_return Err(import.error());
  // Held until the coroutine returns, so storing a day and counting it form one unit. Without it,
  // finish could read the day count between the two.
  auto held = co_await take_day_lock(**import);
  if (!held) co_return Err(held.error());
  auto database = (*import)->database;
  auto cancel = (*import)->cancel;
  // The date and payload are moved into the step, so request no longer holds them after this
  // point.
  auto day_step = [database, cancel, date = std::move(request.date),
                   payload = std::move(request.payload)] {
    return import_mqtt_history_day(*database, date, payload, *cancel);
  };
  auto day = co_await blocking_step(context, std::move(day_step));
  if (!day) co_return Err(fail_import(context, **import, day.error()));
  // A day that was imported before comes back with stored false and is not counted again. Sending
  // the same day twice therefore can't raise completed_days above the number of distinct days.
  if (day->stored) {
    if (auto recorded =
            record_history_day(context.state, **import, 1, static_cast<std::uint64_t>(day->count));
        !recorded)
      co_return recorded;
  }
  emit_history_progress(context.state, context.events, **import);
  co_return Status();
}

asio::awaitable<Result<records::HistoryLoadState>> finish_mqtt_history_import(
    HistoryCommandContext context, records::MqttHistoryRequest request) {
  auto import =
      find_active_import(context.state, request.device_id, request.kind, request.request_id);
  if (!import) co_return Err(import.error());
  // Waits for an append in progress, so the status read below includes its day.
  auto held = co_await take_day_lock(**import);
  if (!held) co_return Err(held.error());
  auto status = latest_status(context, **import);
  if (!status) co_return Err(fail_import(context, **import, status.error()));
  const std::string incomplete_text = fmt::format("Incomplete MQTT history: {} of {} days received",
                                                  status->completed_days, status->total_days);
  const bool incomplete = status->completed_days != status->total_days;
  // With 5 of 7 days received, the import fails unless allow_incomplete is set, in which case it
  // completes as partial. With 0 of 7 it fails even then.
  if (incomplete && !(request.allow_incomplete && status->completed_days > 0))
    co_return Err(fail_import(context, **import, incomplete_text));
  auto database = (*import)->database;
  auto cancel = (*import)->cancel;
  auto rebuild_step = [database, cancel] { return rebuild_logical_rows(*database, *cancel); };
  // The rows are committed before the import is marked complete, and their count is needed for
  // that call.
  auto rows = co_await blocking_step(context, std::move(rebuild_step));
  if (!rows) co_return Err(fail_import(context, **import, rows.error()));
  // A partial completion also passes on the text that says how many days arrived.
  auto completed =
      incomplete ? complete_partial_history_import(context.state, **import, *rows, incomplete_text)
                 : complete_history_import(context.state, **import, *rows);
  if (!completed) co_return Err(fail_import(context, **import, completed.error()));
  emit_history_progress(context.state, context.events, **import);
  co_return completed;
}

}  // namespace corvane::history
