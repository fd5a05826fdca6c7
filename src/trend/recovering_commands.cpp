#include "trend/recovering_commands.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime.hpp"
#include "core/sqlite.hpp"
#include "trend/damaged_store_files.hpp"
#include "trend/trend_log_state.hpp"

namespace corvane::trend {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;

namespace {

// What the page is told of the stores set aside after a failure that met damage in
// `damaged`; nothing when none was.
std::vector<std::string> set_damaged_stores_aside(TrendLogState& state,
                                                  std::span<const std::filesystem::path> damaged) {
  auto job = state.trend_job_lock().try_lock();
  auto told = recover_damaged_trend_stores(state, damaged, job.has_value());
  if (job)
    for (auto& text : state.check_native_store(damaged)) told.push_back(std::move(text));
  return told;
}

// `outcome` of a command that began at `mark`, or where the damaged store it met went.
CommandOutcome recovered(CommandCall& call, CommandOutcome outcome, DamageMark mark) {
  if (outcome) return outcome;
  const auto damaged = files_damaged_since(mark);
  if (damaged.empty()) return outcome;
  auto state = call.context.state().find<TrendLogState>();
  if (!state) return outcome;
  const auto told = set_damaged_stores_aside(*state, damaged);
  if (told.empty()) return outcome;
  std::string text;
  for (const auto& line : told) text += (text.empty() ? "" : "\n") + line;
  return host::command_error(std::move(text));
}

host::BlockingHandler recovering(host::BlockingHandler handler) {
  return [handler = std::move(handler)](CommandCall& call) {
    const auto mark = damage_mark();
    return recovered(call, handler(call), mark);
  };
}

// Holds its own copy of the handler for as long as the command runs.
asio::awaitable<CommandOutcome> run_recovering(host::TaskHandler handler, CommandCall& call) {
  const auto mark = damage_mark();
  auto running = handler(call);
  auto outcome = co_await std::move(running);
  if (outcome || files_damaged_since(mark).empty()) co_return outcome;
  auto work = [&call, outcome = std::move(outcome), mark]() mutable {
    return recovered(call, std::move(outcome), mark);
  };
  auto pending = call.context.runtime().run_blocking(std::move(work));
  co_return co_await std::move(pending);
}

}  // namespace

void RecoveringCommands::add_sync(std::string_view name, host::SyncHandler handler) {
  inner_.add_sync(name, std::move(handler));  // main-thread commands touch no store
}

void RecoveringCommands::add_task(std::string_view name, host::TaskHandler handler) {
  inner_.add_task(name, [handler = std::move(handler)](CommandCall& call) {
    return run_recovering(handler, call);
  });
}

void RecoveringCommands::add_blocking(std::string_view name, host::BlockingHandler handler) {
  inner_.add_blocking(name, recovering(std::move(handler)));
}

void RecoveringCommands::add_blocking_on_user_path(std::string_view name,
                                                   host::BlockingHandler handler) {
  inner_.add_blocking_on_user_path(name, recovering(std::move(handler)));
}

}  // namespace corvane::trend
