#include "native/dataset_trend_csv.hpp"

#include <cstdio>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/crypto/random.hpp"
#include "core/time_text.hpp"
#include "core/uuid.hpp"
#include "native/csv_export_progress.hpp"
#include "native/dataset_queries.hpp"
#include "platform/stale_temp_files.hpp"
#include "platform/user_files.hpp"
#include "records/trend/trend_progress.hpp"
#include "trend/csv_writer.hpp"
#include "trend/row_readers.hpp"

namespace corvane::native {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_csv_buffer = 8192;

std::int64_t floor_to_second(std::int64_t ms) {
  std::int64_t second = ms / 1000;
  if (ms % 1000 < 0) --second;
  return second * 1000;
}

struct Column {
  std::uint8_t decimals = 1;
  std::string last;
  bool present = false;
};

// The files of one export; dropping it removes the staging database and its side files.
struct StagingFiles {
  fs::path database;
  fs::path csv;
  platform::TempFileInUse database_in_use{database};
  platform::TempFileInUse csv_in_use{csv};
  ~StagingFiles() { remove_native_database_files(database); }
};

Status stage_column(Database& dataset, Statement& insert, const NativeTrendCsvRequest& request,
                    std::size_t index, Column& column) {
  const std::string& label = request.labels[index];
  auto resolve = dataset.prepare("SELECT topic_id, decimals FROM topics WHERE graph_label = ?1");
  if (!resolve)
    return Err("Failed to resolve native export data point: " + resolve.error().message);
  const SqlValue value{label};
  auto found = trend::query_single_row(
      *resolve, {&value, 1},
      [](const Statement& row) -> trend::StoreResult<std::pair<std::int64_t, std::uint8_t>> {
        std::int64_t topic = 0;
        std::optional<std::int64_t> decimals;
        if (auto read = trend::read_row(row, topic, decimals); !read)
          return Err(std::move(read).error());
        if (decimals && (*decimals < 0 || *decimals > 255))
          return Err(
              trend::invalid_input_error("decimals out of range: " + std::to_string(*decimals)));
        return std::pair(topic, static_cast<std::uint8_t>(decimals.value_or(1)));
      });
  if (!found) return Err("Failed to resolve native export data point: " + found.error().message);
  if (!*found) return Err("Native data point is unavailable: " + label);
  const auto [topic_id, decimals] = **found;
  column.decimals = decimals;
  return visit_native_chunks(
      dataset, topic_id, request.start_ms, request.end_ms, [&](const NativeChunkPoint& point) {
        if (!native_point_matches(point, request.start_ms, request.end_ms)) return Status{};
        if (request.selected_days) {
          const auto utc = utc_from_epoch_ms(point.timestamp_ms);
          if (!utc || !request.selected_days->contains(format_date(*utc))) return Status{};
        }
        insert.reset();
        SqliteResult<> bound = insert.bind_int64(1, floor_to_second(point.timestamp_ms));
        if (bound) bound = insert.bind_int64(2, static_cast<std::int64_t>(index));
        if (bound) bound = insert.bind_int64(3, point.timestamp_ms);
        if (bound) bound = insert.bind_double(4, static_cast<double>(point.value));
        if (bound) bound = insert.run();
        if (!bound)
          return Status(Err("Failed to stage native CSV sample: " + bound.error().message));
        return Status{};
      });
}

Status write_native_csv_row(trend::CsvWriter& writer, std::int64_t timestamp_ms,
                            const std::vector<Column>& columns, bool forward_fill) {
  const auto utc = utc_from_epoch_ms(timestamp_ms);
  if (!utc) return Err(fmt::format("Native CSV timestamp is out of range: {}", timestamp_ms));
  std::vector<std::string> cells;
  cells.reserve(columns.size() + 1);
  cells.push_back(format_date_time(*utc));
  for (const auto& column : columns)
    cells.push_back(column.present || forward_fill ? column.last : std::string());
  std::vector<std::string_view> views(cells.begin(), cells.end());
  if (auto written = writer.write_record(views); !written)
    return Err("Failed to write native CSV row: " + written.error());
  return {};
}

// Steps 13 to 19: the temporary CSV file from the staged values.
Result<std::uint64_t> write_staged(Database& staging, const NativeTrendCsvRequest& request,
                                   std::vector<Column>& columns, const fs::path& csv_path,
                                   const trend::LogCsvProgress& progress,
                                   const std::atomic<bool>& cancel) {
  auto writer = trend::CsvWriter::create(csv_path, k_csv_buffer);
  if (!writer) return Err("Failed to create native CSV export: " + writer.error());
  std::vector<std::string_view> header{"timestamp"};
  for (const auto& label : request.labels) header.push_back(label);
  if (auto written = writer->write_record(header); !written)
    return Err("Failed to write native CSV header: " + written.error());

  auto count_statement = staging.prepare("SELECT COUNT(*) FROM export_events");
  if (!count_statement)
    return Err("Failed to count native CSV samples: " + count_statement.error().message);
  auto counted = trend::query_single_row(
      *count_statement, {}, [](const Statement& row) { return trend::read_integer(row, 0); });
  if (!counted) return Err("Failed to count native CSV samples: " + counted.error().message);
  const std::int64_t staged = counted->value_or(0);
  if (staged < 1)
    return Err(std::string("No native trend data matched the selected data points and days"));

  auto rows = staging.prepare(
      "SELECT timestamp_ms, topic_index, value\n"
      "                 FROM export_events ORDER BY timestamp_ms, topic_index");
  if (!rows) return Err("Failed to prepare native CSV samples: " + rows.error().message);
  std::uint64_t written_rows = 0;
  std::uint64_t values = 0;
  std::optional<std::int64_t> pending;
  for (bool first = true;; first = false) {
    // The first step runs the sorting statement: its failure is the start's.
    auto step = rows->step();
    if (!step)
      return Err(
          (first ? "Failed to read native CSV samples: " : "Failed to decode native CSV sample: ") +
          step.error().message);
    if (*step == StepResult::done) break;
    if (cancel.load()) return Err(std::string(k_export_canceled));
    auto time = trend::read_integer(*rows, 0);
    if (!time) return Err("Failed to decode native CSV timestamp: " + time.error().message);
    auto index = trend::read_integer(*rows, 1);
    if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= columns.size())
      return Err("Failed to decode native CSV data point: " +
                 (index ? std::string("position out of range") : index.error().message));
    auto value = trend::read_real(*rows, 2);
    if (!value) return Err("Failed to decode native CSV value: " + value.error().message);
    if (pending && *pending != *time) {
      if (auto row = write_native_csv_row(*writer, *pending, columns, request.forward_fill); !row)
        return Err(row.error());
      ++written_rows;
      for (auto& column : columns) column.present = false;
    }
    auto& column = columns[static_cast<std::size_t>(*index)];
    column.last = format_native_value(*value, column.decimals);
    column.present = true;
    ++values;
    if (values == static_cast<std::uint64_t>(staged) || values % 10000 == 0)
      report_progress(progress, "Writing native CSV", values, static_cast<std::uint64_t>(staged));
    pending = *time;
  }
  if (pending) {
    if (auto row = write_native_csv_row(*writer, *pending, columns, request.forward_fill); !row)
      return Err(row.error());
    ++written_rows;
  }
  if (auto flushed = writer->flush(); !flushed)
    return Err("Failed to flush native CSV export: " + flushed.error());
  if (auto synced = writer->sync(); !synced)
    return Err("Failed to sync native CSV export: " + synced.error());
  if (auto closed = writer->close(); !closed)
    return Err("Failed to flush native CSV export: " + closed.error());
  return written_rows;
}

Result<std::uint64_t> stage_and_write(const NativeDatasetRegistry& registry,
                                      const NativeTrendCsvRequest& request,
                                      const StagingFiles& files, crypto::ByteView key,
                                      const trend::LogCsvProgress& progress,
                                      const std::atomic<bool>& cancel) {
  auto dataset = open_registered_dataset(registry, request.bundle_id);
  if (!dataset) return Err(dataset.error());
  auto staging = open_native_database(files.database, key);
  if (!staging) return Err(staging.error());
  if (auto made = staging->exec("CREATE TABLE export_events (\n"
                                "                     timestamp_ms INTEGER NOT NULL,\n"
                                "                     topic_index INTEGER NOT NULL,\n"
                                "                     source_timestamp_ms INTEGER NOT NULL,\n"
                                "                     value REAL NOT NULL,\n"
                                "                     PRIMARY KEY (timestamp_ms, topic_index)\n"
                                "                 ) WITHOUT ROWID;");
      !made)
    return Err("Failed to prepare native CSV staging: " + made.error().message);
  std::vector<Column> columns(request.labels.size());
  {
    auto transaction = Transaction::begin(*staging);
    if (!transaction)
      return Err("Failed to start native CSV staging: " + transaction.error().message);
    auto insert = staging->prepare(
        "INSERT INTO export_events\n"
        "                         (timestamp_ms, topic_index, source_timestamp_ms, value)\n"
        "                     VALUES (?1, ?2, ?3, ?4)\n"
        "                     ON CONFLICT (timestamp_ms, topic_index) DO UPDATE SET\n"
        "                         source_timestamp_ms = excluded.source_timestamp_ms,\n"
        "                         value = excluded.value\n"
        "                     WHERE excluded.source_timestamp_ms >= "
        "export_events.source_timestamp_ms");
    if (!insert) return Err("Failed to initialize native CSV staging: " + insert.error().message);
    for (std::size_t i = 0; i < request.labels.size(); ++i) {
      if (cancel.load()) return Err(std::string(k_export_canceled));
      if (auto staged = stage_column(*dataset, *insert, request, i, columns[i]); !staged)
        return Err(staged.error());
      report_progress(progress, "Preparing native trends", i + 1, request.labels.size());
    }
    if (auto committed = transaction->commit(); !committed)
      return Err("Failed to commit native CSV staging: " + committed.error().message);
  }
  return write_staged(*staging, request, columns, files.csv, progress, cancel);
}

}  // namespace

std::string format_native_value(double value, std::uint8_t decimals) {
  // printf rounds the exact binary value to nearest, ties to even.
  const int size = std::snprintf(nullptr, 0, "%.*f", static_cast<int>(decimals), value);
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.*f", static_cast<int>(decimals), value);
  text.resize(static_cast<std::size_t>(size));
  return text;
}

Result<NativeTrendCsvResult> write_native_trend_csv(const NativeDatasetRegistry& registry,
                                                    const NativeTrendCsvRequest& request,
                                                    const trend::LogCsvProgress& progress,
                                                    const std::atomic<bool>& cancel) {
  if (cancel.load()) return Err(std::string(k_export_canceled));
  if (request.labels.empty())
    return Err(std::string("Select at least one native data point to export"));
  if (request.start_ms > request.end_ms)
    return Err(std::string("Native export start time must not be after its end time"));
  // The rename at the end would replace a folder's entry, a FIFO or a device node.
  if (platform::holds_other_than_regular_file(request.output_path))
    return Err(std::string("Choose a valid CSV output path"));
  fs::path folder = request.output_path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Err("Failed to create native CSV export directory: " + error.message());

  const std::string name = ".corvane-native-export-" + new_uuid_v4();
  StagingFiles files{folder / (name + ".sqlite"), folder / (name + ".csv.partial")};
  remove_leftover_staging_files(folder, ".corvane-native-export-");
  auto key = crypto::random_secret(32);
  if (!key) return Err(key.error());
  if (cancel.load()) return Err(std::string(k_export_canceled));

  auto rows = stage_and_write(registry, request, files, *key, progress, cancel);
  if (!rows) {
    fs::remove(files.csv, error);
    return Err(rows.error());
  }
  // One rename replaces an existing file atomically, so the old export stays readable
  // until the new one is in its place.
  fs::rename(files.csv, request.output_path, error);
  if (error) return Err("Failed to publish native CSV export: " + error.message());
  report_progress(progress, "Complete", 1, 1);
  return NativeTrendCsvResult{*rows, request.labels.size()};
}

}  // namespace corvane::native
