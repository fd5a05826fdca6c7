#include "history/legacy_log_commands.hpp"

#include <exception>
#include <stdexcept>

#include "history/import_lifecycle.hpp"
#include "history/legacy_log_pages.hpp"
#include "records/record.hpp"
#include "trend/trend_log_state.hpp"

namespace corvane::history {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;

namespace {

// The page's history: the unit's when `deviceId` is given (refused when `generation`
// names another), else the unit's whose import completed last, or none.
Result<std::shared_ptr<HistoryDatabase>> page_source(HistoryState& state, CommandCall& call,
                                                     const std::string& kind) {
  if (auto device = call.args.optional_text("deviceId"))
    return history_read_handle(state, *device, kind, call.args.optional_text("generation"));
  return legacy_log_source(state, kind);
}

// One page: a history permit taken, the reader run on the blocking pool with the permit
// and the handle kept until it ends. These coroutines keep what they await in named
// locals: the compiler mishandles temporaries inside a co_await expression.
template <class Read>
asio::awaitable<CommandOutcome> log_page(CommandCall& call, std::string kind, Read read) {
  auto trend = call.context.state().find<trend::TrendLogState>();
  if (!trend) throw std::logic_error("the trend-log state is not managed");
  auto state = trend->history_ptr();
  auto source = page_source(*state, call, kind);
  if (!source) co_return host::command_error(source.error());
  if (!*source) co_return host::Value(host::Value::array());
  const auto bounds = legacy_page_bounds(call.args.optional_integer("beforeTsMs"),
                                         call.args.optional_integer("limit"));
  std::optional<AsyncSemaphore::Permit> permit;
  std::string refused;
  try {
    auto acquiring = state->permits().acquire();
    permit.emplace(co_await std::move(acquiring));
  } catch (const std::exception& failure) {
    refused = failure.what();
  }
  if (!permit) co_return host::command_error("History database: " + refused);
  auto work = [permit = std::move(*permit), database = *source, bounds, read]() mutable {
    auto rows = read(*database, bounds);
    permit.release();
    return rows;
  };
  auto reading = call.context.runtime().run_blocking(std::move(work));
  std::optional<std::invoke_result_t<decltype(work)>> rows;
  std::string failed;
  try {
    rows.emplace(co_await std::move(reading));
  } catch (const std::exception& failure) {
    failed = failure.what();
  }
  if (!rows) co_return host::command_error("History worker: " + failed);
  if (!*rows) co_return host::command_error(rows->error());
  co_return records::to_value(**rows);
}

asio::awaitable<CommandOutcome> query_alarm_logs(CommandCall& call) {
  const std::string level = call.args.optional_text("level").value_or("");
  auto paging =
      log_page(call, "alarm", [level](const HistoryDatabase& database, LegacyPageBounds bounds) {
        return query_legacy_alarm_page(database, bounds, level);
      });
  co_return co_await std::move(paging);
}

asio::awaitable<CommandOutcome> query_audit_logs(CommandCall& call) {
  auto paging =
      log_page(call, "audit", [](const HistoryDatabase& database, LegacyPageBounds bounds) {
        return query_legacy_audit_page(database, bounds);
      });
  co_return co_await std::move(paging);
}

}  // namespace

void register_legacy_log_commands(host::CommandRegistry& registry) {
  registry.add_task("query_alarm_logs", query_alarm_logs);
  registry.add_task("query_audit_logs", query_audit_logs);
}

}  // namespace corvane::history
