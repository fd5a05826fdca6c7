/*
 * Answers the trend-server commands by opening a client for the call, fetching one resource and
 * converting it to a host value. The summary and the catalogue share `record_command`, while the
 * other handlers add their own arguments or answer shape. Each failure ends the command with
 * `host::command_error` carrying the text of the step that failed.
 * `register_trend_server_commands` ties the handlers to their command names.
 */
#include "trend/trend_server_commands.hpp"

#include <cstdio>
#include <string>

#include "records/record.hpp"
#include "trend/trend_server_access.hpp"
#include "trend_server/trend_server_requests.hpp"

namespace corvane::trend {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;

namespace {

// The log catalogue's messages go to stderr and are flushed at once, so they appear even if the
// process ends soon after.
void print_err(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The target and the client of one call, or the first failure's text.
asio::awaitable<Result<trend_server::TrendServerClient>> open_client(CommandCall& call) {
  auto minting = mint_trend_target(call.context, call.args.text("ipAddress"));
  auto target = co_await std::move(minting);
  if (!target) co_return Err(std::move(target).error());
  co_return build_trend_client(call.context, *target);
}

// GET of one record R, answered in the record's own form (unknown keys of the server's
// body are not passed on).
template <class R>
asio::awaitable<CommandOutcome> record_command(CommandCall& call, std::string path) {
  // The client lives in this coroutine's frame and is passed on by reference, so it stays valid
  // until the fetch has been awaited.
  auto opening = open_client(call);
  auto client = co_await std::move(opening);
  if (!client) co_return host::command_error(std::move(client).error());
  auto fetching = trend_server::trend_server_get_json<R>(*client, std::move(path));
  auto record = co_await std::move(fetching);
  if (!record) co_return host::command_error(std::move(record).error());
  co_return records::to_value(*record);
}

asio::awaitable<CommandOutcome> get_device_trend_summary(CommandCall& call) {
  auto work = record_command<records::SummaryResponse>(call, "/trendlogs/summary");
  co_return co_await std::move(work);
}

asio::awaitable<CommandOutcome> get_device_trend_catalog(CommandCall& call) {
  auto work = record_command<records::CatalogResponse>(call, "/trendlogs/catalog");
  co_return co_await std::move(work);
}

asio::awaitable<CommandOutcome> get_device_trend_manifest(CommandCall& call) {
  auto opening = open_client(call);
  auto client = co_await std::move(opening);
  if (!client) co_return host::command_error(std::move(client).error());
  // The date is encoded as one path segment: a date text stays as it is, anything else
  // cannot reach another endpoint of the unit with the operator's bearer.
  auto fetching = trend_server::trend_server_get_json<records::Manifest>(
      *client, "/trendlogs/manifests/" + trend_server::url_encode_component(call.args.text("date")));
  auto manifest = co_await std::move(fetching);
  if (!manifest) co_return host::command_error(std::move(manifest).error());
  // Unlike the summary and the catalogue, the manifest is not the answer itself but sits under the
  // key "manifest".
  host::Value answer = host::Value::object();
  answer["manifest"] = records::to_value(*manifest);
  co_return answer;
}

asio::awaitable<CommandOutcome> get_device_trend_sync_plan(CommandCall& call) {
  auto opening = open_client(call);
  auto client = co_await std::move(opening);
  if (!client) co_return host::command_error(std::move(client).error());
  // Without the argument the list stays empty and is passed on like that; the two epoch bounds are
  // likewise optional.
  std::vector<std::string> topics;
  if (call.args.has("topics")) topics = call.args.text_list("topics");
  // `includeHash` counts as false when it is absent, so a caller has to ask for hashes.
  auto fetching = trend_server::fetch_sync_plan(
      *client, call.args.optional_integer("startEpochMs"), call.args.optional_integer("endEpochMs"),
      topics, call.args.optional_boolean("includeHash").value_or(false));
  auto plan = co_await std::move(fetching);
  if (!plan) co_return host::command_error(std::move(plan).error());
  co_return records::to_value(*plan);
}

asio::awaitable<CommandOutcome> get_device_log_catalog(CommandCall& call) {
  // Both texts are kept in locals because the log lines below use them again after the awaits.
  const auto ip = call.args.text("ipAddress");
  const auto kind = call.args.text("kind");
  // Takes the two steps of `open_client` separately, since the log line between them needs the
  // target's base URL.
  auto minting = mint_trend_target(call.context, ip);
  auto target = co_await std::move(minting);
  if (!target) co_return host::command_error(std::move(target).error());
  print_err("[DeviceLogs] catalog kind=" + kind + " ip=" + ip + " -> " + target->base_url);
  auto client = build_trend_client(call.context, *target);
  if (!client) co_return host::command_error(std::move(client).error());
  // Starts as an empty error only because the result needs some value; both branches below assign
  // it.
  Result<std::vector<std::string>> dates = Err(std::string());
  // The kind is matched exactly, so "Alarm" is unknown. It is tested only once the target and the
  // client exist, so a failure there is reported before an unknown kind.
  if (kind == "alarm" || kind == "audit") {
    auto fetching = trend_server::fetch_log_catalog(
        *client, kind == "alarm" ? "/alarmlogs/catalog" : "/auditlogs/catalog");
    dates = co_await std::move(fetching);
  } else {
    dates = Err("Unknown log kind: " + kind);
  }
  // An unknown kind and a failed fetch share this path: logged first, then moved into the
  // command's error, which leaves the text unusable afterwards.
  if (!dates) {
    print_err("[DeviceLogs] catalog kind=" + kind + " ERROR: " + dates.error());
    co_return host::command_error(std::move(dates).error());
  }
  print_err("[DeviceLogs] catalog kind=" + kind + " -> " + std::to_string(dates->size()) +
            " dates");
  host::Value answer = host::Value::array();
  // The answer is a plain array of date strings in the order in which they were fetched.
  for (auto& date : *dates) answer.push_back(std::move(date));
  co_return answer;
}

}  // namespace

// These names are what callers invoke, so renaming one here breaks its callers.
void register_trend_server_commands(host::CommandRegistry& registry) {
  registry.add_task("get_device_trend_summary", get_device_trend_summary);
  registry.add_task("get_device_trend_catalog", get_device_trend_catalog);
  registry.add_task("get_device_trend_manifest", get_device_trend_manifest);
  registry.add_task("get_device_trend_sync_plan", get_device_trend_sync_plan);
  registry.add_task("get_device_log_catalog", get_device_log_catalog);
}

}  // namespace corvane::trend
