/*
 * Connects the two device trend commands to the code that does their work. The graph command
 * checks its arguments, clips the window to the present and runs the query on the blocking pool,
 * so the coroutine waits without holding its thread. The export command hands its request, with
 * the opener for the trend server, to `export_device_trend_csv`. Registration makes sure that
 * opener is managed before either command is added.
 */
#include "trend/device_trend_commands.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "records/trend/trend_requests.hpp"
#include "trend/command_support.hpp"
#include "trend/device_trend_export.hpp"
#include "trend/graph_query_workers.hpp"
#include "trend/trend_server_chunk_source.hpp"

namespace corvane::trend {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;

namespace {

constexpr char k_date_range_required[] =
    "Select a date range before loading device trend graphs to avoid importing all historical "
    "data in one request.";

// One series per requested topic in request order, repeated topics included.
std::vector<records::TrendSeries> empty_series(const std::vector<std::string>& topics) {
  std::vector<records::TrendSeries> series;
  series.reserve(topics.size());
  for (const auto& topic : topics) series.push_back(records::TrendSeries{topic, {}, false, 0});
  return series;
}

asio::awaitable<CommandOutcome> query_device_trend_data(CommandCall& call) {
  const auto& request = call.args.record<records::DeviceTrendQueryRequest>("request");
  if (request.topics.empty()) co_return host::Value(host::Value::array());
  const std::int64_t now = default_clock().epoch_millis();
  // Checked after the empty topic list, so a request without topics gets an empty array even if it
  // has no range.
  if (!request.start_epoch_ms || !request.end_epoch_ms)
    co_return host::command_error(k_date_range_required);
  DeviceGraphWindow window{request.topics, *request.start_epoch_ms,
                           std::min(*request.end_epoch_ms, now), request.max_points};
  // The end has been clipped to the present, so a range that lies wholly in the future ends up
  // reversed here and is answered with empty series, not an error.
  if (window.start_ms > window.end_ms) co_return records::to_value(empty_series(request.topics));

  const auto started = std::chrono::steady_clock::now();
  auto store = device_trend_store_path(*state_of(call));
  if (!store) co_return host::command_error(store.error());
  // The closure holds its own copies of path, device id and window, so the worker does not read
  // the request.
  auto work = [store = *store, device_id = request.device_id, window] {
    return device_trend_query_blocking(store, device_id, window);
  };
  auto pending = on_blocking_pool(call, "Device query worker join error: ", std::move(work));
  auto series = co_await std::move(pending);
  if (!series) co_return host::command_error(series.error());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  print_line(fmt::format("[TrendLogs] Device query: topics={}, max_points={}, total_time={:.3f}s",
                         request.topics.size(), max_points_text(request.max_points), took.count()));
  co_return records::to_value(*series);
}

asio::awaitable<CommandOutcome> export_device_trend_csv_command(CommandCall& call) {
  auto state = state_of(call);
  auto access = call.context.state().find<DeviceTrendServerAccess>();
  auto request = call.args.take_record<records::DeviceTrendExportRequest>("request");
  // Without managed access an empty opener is passed, and the export answers it with its error for
  // a missing trend server.
  auto exporting =
      export_device_trend_csv(*state, call.context.runtime(), call.context.events(),
                              access ? access->open : TrendChunkSourceOpener{}, std::move(request));
  auto result = co_await std::move(exporting);
  co_return answer(std::move(result));
}

}  // namespace

void register_device_trend_commands(host::AreaContext& context, host::CommandRegistry& registry) {
  // An access that is managed already stays in place, so a different opener can be set before
  // registration.
  if (!context.state().find<DeviceTrendServerAccess>())
    context.state().manage(std::make_shared<DeviceTrendServerAccess>(
        DeviceTrendServerAccess{trend_server_opener(context)}));
  registry.add_task("query_device_trend_data", query_device_trend_data);
  registry.add_task("export_device_trend_csv", export_device_trend_csv_command);
}

}  // namespace corvane::trend
