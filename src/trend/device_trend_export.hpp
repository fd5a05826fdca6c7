#pragma once
// The device trend CSV export: a unit's recorded trend data, straight from its trend
// server into one CSV file, one column per data point and one row per second, optionally
// on chosen days only and optionally forward filled. The trend server's sync plan names
// the chunk files that cover the request; they are downloaded and decoded in parallel
// (at most 24 in flight) and taken strictly in order of their start, so that everything
// before the next chunk's start can be written out while the rest still arrives. Progress
// goes to "trend-server-export-progress" ("Planning", "Downloading", "Writing CSV",
// "Complete"). The local trend stores are neither read nor changed.
//
// The file is written in place: after a failure or a cancel it keeps what was written
// (at least its header).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "host/events.hpp"
#include "records/trend/command_results.hpp"
#include "records/trend/trend_requests.hpp"
#include "records/trend/trend_server_responses.hpp"
#include "trend/trend_log_state.hpp"

namespace corvane::trend {

// One unit's trend server as the export needs it. Error texts are passed on unchanged.
class TrendChunkSource {
 public:
  virtual ~TrendChunkSource() = default;
  // The chunks of the sync plan for the window (each bound only when given) and the topics,
  // asked without chunk hashes.
  virtual boost::asio::awaitable<Result<std::vector<records::SyncChunk>>> sync_plan(
      std::optional<std::int64_t> start_ms, std::optional<std::int64_t> end_ms,
      std::vector<std::string> topics) = 0;
  // The bytes of one chunk file, by its path on the server; the error names the chunk.
  virtual boost::asio::awaitable<Result<std::vector<std::uint8_t>>> download(
      std::string relative_path) = 0;
};

// From a unit's device id and address: its trend server with a fresh bearer, or the text
// of the bearer's or the client's failure.
using TrendChunkSourceOpener =
    std::function<boost::asio::awaitable<Result<std::shared_ptr<TrendChunkSource>>>(
        std::string device_id, std::string ip_address)>;

// Managed by type: how the export reaches a unit's trend server. Without an opener the
// export answers k_trend_server_missing.
struct DeviceTrendServerAccess {
  TrendChunkSourceOpener open;
};

inline constexpr char k_trend_server_missing[] =
    "The trend-server client is not available in this build";

// Answers the export's result (success false with "No trend data matched the selected
// data points and days" when no chunk is left, and no file made), or an error text.
boost::asio::awaitable<Result<records::CsvExportResult>> export_device_trend_csv(
    TrendLogState& state, Runtime& runtime, host::Events& events,
    TrendChunkSourceOpener open_source, records::DeviceTrendExportRequest request);

}  // namespace corvane::trend
