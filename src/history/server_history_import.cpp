#include "history/server_history_import.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "auth/auth_errors.hpp"
#include "history/day_channel.hpp"
#include "history/history_db.hpp"
#include "history/history_rules.hpp"
#include "history/history_worker.hpp"
#include "history/import_lifecycle.hpp"
#include "history/logical_rows.hpp"
#include "trend/trend_server_access.hpp"
#include "trend_server/trend_server_requests.hpp"

namespace corvane::history {

namespace asio = boost::asio;

namespace {

// Completes once the flag is set, looking at once and then every 50 ms.
asio::awaitable<void> cancel_watch(CancelFlag cancel) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!cancel->load()) {
    timer.expires_after(k_cancel_look);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// `step`'s outcome, or none when the flag is set first: the step's pending operation is
// then cancelled and its end awaited.
template <class T>
asio::awaitable<std::optional<T>> unless_canceled(asio::awaitable<T> step, CancelFlag cancel) {
  using namespace asio::experimental::awaitable_operators;
  if (cancel->load()) co_return std::nullopt;
  auto race = std::move(step) || cancel_watch(cancel);
  auto winner = co_await std::move(race);
  if (winner.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(winner));
}

// The trend-server client of the unit, with its bearer.
asio::awaitable<Result<trend_server::TrendServerClient>> connect_to_unit(host::AreaContext& context,
                                                                         std::string ip_address) {
  auto minting = trend::mint_trend_target(context, ip_address);
  auto target = co_await std::move(minting);
  if (!target) co_return Err(std::move(target).error());
  co_return trend::build_trend_client(context, *target);
}

// The days to import: the caller's, or every day the server lists.
asio::awaitable<Result<std::vector<std::string>>> settle_days(
    const trend_server::TrendServerClient& client, std::string kind,
    std::optional<std::vector<std::string>> given, CancelFlag cancel) {
  std::vector<std::string> days;
  if (given) {
    days = std::move(*given);
  } else {
    auto fetching = trend_server::fetch_history_day_catalog(client, kind, cancel);
    auto catalog = co_await std::move(fetching);
    if (!catalog) co_return Err(std::move(catalog).error());
    if (!*catalog) co_return Err(std::string(k_download_canceled));
    days = std::move((*catalog)->dates);
  }
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  for (const auto& day : days) {
    if (auto checked = check_history_day(day); !checked) co_return Err(checked.error());
  }
  co_return days;
}

// One import's run, with what every step needs.
struct ServerImport {
  host::AreaContext& context;
  std::shared_ptr<HistoryState> state;
  std::shared_ptr<ActiveImport> import;

  // Fails the import with `error` and reports it; answers the text the command fails with.
  std::string fail(std::string error) {
    if (auto failed = fail_history_import(*state, *import, error); !failed) return failed.error();
    progress();
    return error;
  }
  void progress() { emit_history_progress(*state, context.events(), *import); }
};

// What the day importer's blocking task came to.
struct ImporterOutcome {
  std::optional<std::string> task_failure;
  Result<std::int64_t> count = std::int64_t{0};
};

// The day importer on the blocking pool, holding `permit` until it ends; the channel's
// receiving end is closed however it ends, so the transfer never waits on it in vain.
asio::awaitable<ImporterOutcome> run_day_importer(Runtime& runtime,
                                                  std::shared_ptr<AsyncSemaphore::Permit> permit,
                                                  std::shared_ptr<DayChannel> channel,
                                                  std::shared_ptr<HistoryDatabase> database,
                                                  std::string day, CancelFlag cancel) {
  auto work = [permit, channel, database, day = std::move(day), cancel] {
    struct Done {
      DayChannel& channel;
      AsyncSemaphore::Permit& permit;
      ~Done() {
        channel.close_receiving();
        permit.release();
      }
    } done{*channel, *permit};
    return import_history_day(*database, day, channel->reader(cancel), *cancel);
  };
  ImporterOutcome outcome;
  try {
    auto imported = co_await runtime.run_blocking(std::move(work));
    outcome.count = std::move(imported);
  } catch (...) {
    outcome.task_failure = describe_failure(std::current_exception());
  }
  co_return outcome;
}

// The channel's sending end: closed as broken off unless the transfer completed, also
// when the reader's coroutine is destroyed at shutdown, so the importer never waits on.
struct SendingEnd {
  std::shared_ptr<DayChannel> channel;
  bool complete = false;
  ~SendingEnd() { channel->close_sending(complete); }
};

// The day reader; the channel's sending end is closed when it ends.
asio::awaitable<Status> run_day_reader(const trend_server::TrendServerClient& client,
                                       std::string kind, std::string day,
                                       std::shared_ptr<DayChannel> channel, CancelFlag cancel) {
  SendingEnd sending{channel};
  Status read = Err(std::string("History import reader ended unexpectedly"));
  try {
    auto reading = import_history_days(client, std::move(kind), std::move(day), channel, cancel);
    read = co_await std::move(reading);
  } catch (...) {
    read = Err(describe_failure(std::current_exception()));
  }
  sending.complete = read.has_value();
  co_return read;
}

// One day, from the network into the database: the stored raw record count, or the day's
// error (a failed task before the reader's error before the importer's).
asio::awaitable<Result<std::int64_t>> import_one_day(ServerImport& run,
                                                     const trend_server::TrendServerClient& client,
                                                     const std::string& day) {
  using namespace asio::experimental::awaitable_operators;
  auto& import = *run.import;
  if (auto canceled = import_canceled_error(*import.cancel); !canceled)
    co_return Err(canceled.error());
  auto channel = std::make_shared<DayChannel>();
  std::shared_ptr<AsyncSemaphore::Permit> permit;
  try {
    auto taken = co_await run.state->permits().acquire();
    permit = std::make_shared<AsyncSemaphore::Permit>(std::move(taken));
  } catch (...) {
    co_return Err(describe_failure(std::current_exception()));
  }
  auto importer =
      run_day_importer(run.context.runtime(), permit, channel, import.database, day, import.cancel);
  auto reader = run_day_reader(client, import.database->kind(), day, channel, import.cancel);
  auto both = std::move(importer) && std::move(reader);
  auto [imported, read] = co_await std::move(both);
  if (imported.task_failure) co_return Err("History worker: " + *imported.task_failure);
  if (!read) co_return Err(std::move(read).error());
  co_return std::move(imported.count);
}

// Everything after the import began, up to its completion; every error here fails it.
asio::awaitable<Result<records::HistoryLoadState>> import_begun(
    ServerImport& run, std::string ip_address, std::optional<std::vector<std::string>> given) {
  auto& import = *run.import;
  auto& state = *run.state;
  run.progress();

  auto connecting =
      unless_canceled(connect_to_unit(run.context, std::move(ip_address)), import.cancel);
  auto client = co_await std::move(connecting);
  if (!client) co_return Err(std::string(k_download_canceled));
  if (!*client) co_return Err(std::move(*client).error());

  auto settling = settle_days(**client, import.database->kind(), std::move(given), import.cancel);
  auto days = co_await std::move(settling);
  if (!days) co_return Err(std::move(days).error());
  if (auto recorded = record_history_day(state, import, 0, 0, days->size()); !recorded)
    co_return Err(recorded.error());

  auto database = import.database;
  auto cancel = import.cancel;
  auto open_step = [database, cancel] { return open_history_db_blocking(*cancel, *database); };
  auto opening = run_history_work(state, run.context.runtime(), std::move(open_step));
  auto opened = co_await std::move(opening);
  if (!opened) co_return Err(opened.error());
  run.progress();

  for (const auto& day : *days) {
    auto importing = import_one_day(run, **client, day);
    auto count = co_await std::move(importing);
    if (!count) co_return Err(std::move(count).error());
    if (auto recorded = record_history_day(state, import, 1, static_cast<std::uint64_t>(*count));
        !recorded)
      co_return Err(recorded.error());
    run.progress();
  }

  auto rebuild_step = [database, cancel] { return rebuild_logical_rows(*database, *cancel); };
  auto rebuilding = run_history_work(state, run.context.runtime(), std::move(rebuild_step));
  auto rows = co_await std::move(rebuilding);
  if (!rows) co_return Err(rows.error());
  auto completed = complete_history_import(state, import, *rows);
  if (!completed) co_return Err(completed.error());
  run.progress();
  co_return completed;
}

}  // namespace

Result<std::string_view> history_log_segment(std::string_view kind) {
  if (kind == "alarm") return std::string_view("alarmlogs");
  if (kind == "audit") return std::string_view("auditlogs");
  return Err(std::string("Unknown history kind"));
}

asio::awaitable<Status> import_history_days(const trend_server::TrendServerClient& client,
                                            std::string kind, std::string day,
                                            std::shared_ptr<DayChannel> sink_channel,
                                            CancelFlag cancel) {
  auto segment = history_log_segment(kind);
  if (!segment) co_return Err(segment.error());
  // Only a checked day key reaches the URL: it cannot name another path of the unit.
  if (auto checked = check_history_day(day); !checked) co_return Err(checked.error());
  trend_server::HttpRequest request;
  request.url = client.base_url + "/" + std::string(*segment) + "/day/" + day;
  // No overall time-out: a day of any length may take its time, but one that stalls for
  // the client's read time-out ends.
  request.max_body_bytes = client.limits.max_file_bytes;
  request.cancel = cancel;
  request.sink = [sink_channel, cancel](std::span<const std::uint8_t> frame) {
    return sink_channel->push(frame, *cancel);
  };
  auto sending = client.transport->send(std::move(request));
  auto outcome = co_await std::move(sending);
  if (!outcome) {
    const auto& failure = outcome.error();
    if (failure.kind == trend_server::HttpFailureKind::canceled && cancel->load())
      co_return Err(std::string(k_download_canceled));
    co_return Err(failure.text);
  }
  if (outcome->status < 200 || outcome->status > 299)
    co_return Err(auth::http_status_message(outcome->status));
  co_return Status();
}

asio::awaitable<Result<records::HistoryLoadState>> run_history_import(
    host::AreaContext& context, std::shared_ptr<HistoryState> state,
    records::HistoryLoadRequest request, std::optional<std::vector<std::string>> days) {
  auto data_dir = history_data_dir();
  if (!data_dir) co_return Err(data_dir.error());
  auto import = begin_history_import(
      *state, *data_dir, {request.device_id, request.kind, request.request_id, 0, "server"});
  if (!import) co_return Err(import.error());
  ServerImport run{context, state, *import};
  auto importing = import_begun(run, std::move(request.ip_address), std::move(days));
  auto loaded = co_await std::move(importing);
  if (!loaded) co_return Err(run.fail(std::move(loaded).error()));
  co_return loaded;
}

}  // namespace corvane::history
