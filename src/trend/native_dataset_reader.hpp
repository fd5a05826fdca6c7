#pragma once
// What file mode reads of the native dataset it shows. The trend library cannot reach the
// native dataset store (which is built on it), so the native area hands the trend area a
// reader at registration (`TrendLogState::set_native_dataset_reader`); the file-mode
// commands call it when the source is a native dataset. Each call opens the dataset store
// for itself and closes it, wiping its key, before it returns; calls may run at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "records/history/log_records.hpp"
#include "records/trend/command_results.hpp"
#include "records/trend/trend_progress.hpp"

namespace corvane::trend {

struct NativeGraphRequest {
  std::string bundle_id;
  std::vector<std::string> labels;  // graph labels, one series each, in this order
  std::int64_t start_ms = 0;        // both ends included
  std::int64_t end_ms = 0;
  std::optional<std::uint64_t> max_points;
};

struct NativeCsvExport {
  std::string bundle_id;
  std::vector<std::string> labels;  // graph labels, in column order
  std::int64_t start_ms = 0;        // both ends included
  std::int64_t end_ms = 0;
  std::optional<std::set<std::string>> selected_days;  // "%Y-%m-%d"; absent: every day
  bool forward_fill = false;
  std::filesystem::path output_path;
};

struct NativeCsvWritten {
  std::uint64_t rows_written = 0;
  std::uint64_t columns_written = 0;
};

// One step of an export, for "trend-server-export-progress".
using NativeCsvProgress = std::function<void(const records::TrendProgress&)>;

// The earliest chunk start and the latest chunk end, none when the dataset has neither.
using NativeTimeSpan = std::optional<std::pair<std::int64_t, std::int64_t>>;

class NativeDatasetReader {
 public:
  virtual ~NativeDatasetReader() = default;

  // One column per data point: its graph label and the values its chunks hold, in the
  // order of the dataset's topic list.
  virtual Result<std::vector<records::TrendColumnInfo>> columns(std::string_view bundle_id) = 0;
  // UTC days ("%Y-%m-%d") on which some chunk starts or ends, ascending.
  virtual Result<std::vector<std::string>> dates(std::string_view bundle_id) = 0;
  virtual Result<NativeTimeSpan> time_span(std::string_view bundle_id) = 0;
  // Newest first, older than `before_ts_ms` when given, of exactly `level` when not empty;
  // a negative `limit` gives every row.
  virtual Result<std::vector<records::AlarmLogRow>> alarms(std::string_view bundle_id,
                                                           std::optional<std::int64_t> before_ts_ms,
                                                           std::string level,
                                                           std::int64_t limit) = 0;
  // Long: for the blocking pool. The series of each label, its points' texts in UTC.
  virtual Result<std::vector<records::TrendSeries>> graph(const NativeGraphRequest& request) = 0;
  // Long: for the blocking pool. Writes the CSV file with its own progress events and
  // reads `cancel` between chunks and rows.
  virtual Result<NativeCsvWritten> export_csv(const NativeCsvExport& request,
                                              const NativeCsvProgress& progress,
                                              const std::atomic<bool>& cancel) = 0;
};

// A window bound of a native graph or export: an RFC 3339 date-time with its offset, else
// "%Y-%m-%d %H:%M:%S" taken as UTC, as epoch milliseconds (a fraction beyond milliseconds
// is cut off). Error: "Invalid native graph timestamp: " followed by the text.
Result<std::int64_t> parse_graph_timestamp(std::string_view text);

}  // namespace corvane::trend
