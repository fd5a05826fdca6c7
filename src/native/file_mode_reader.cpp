/*
 * Answers the trend area's file-mode requests from imported native datasets. Each request takes
 * the same path: open the dataset registry, return its error if that fails, pass the registry to
 * the matching query function, and reshape the answer into the trend area's record types where the
 * two differ. Between calls the reader keeps the context and the data folder source but no
 * registry. Since the class is local to this unit, the registration function at the end is the way
 * to obtain one.
 */
#include "native/file_mode_reader.hpp"

#include <stdexcept>

#include "native/dataset_queries.hpp"
#include "native/dataset_registry.hpp"
#include "native/dataset_trend_csv.hpp"
#include "trend/csv_timestamp.hpp"
#include "trend/native_dataset_reader.hpp"
#include "trend/trend_log_state.hpp"

namespace corvane::native {
namespace {

class FileModeReader final : public trend::NativeDatasetReader {
 public:
  FileModeReader(host::AreaContext& context, AppDataFolder data_folder)
      : context_(context), data_folder_(std::move(data_folder)) {}

  // Columns keep the order in which the topic list arrives. Names are moved out of that list,
  // which is dropped on return.
  Result<std::vector<records::TrendColumnInfo>> columns(std::string_view bundle_id) override {
    auto registry = open();
    if (!registry) return Err(registry.error());
    auto topics = list_native_topics(*registry, bundle_id);
    if (!topics) return Err(topics.error());
    std::vector<records::TrendColumnInfo> columns;
    columns.reserve(topics->size());
    for (auto& topic : *topics)
      columns.push_back({std::move(topic.display_name), topic.sample_count});
    return columns;
  }

  Result<std::vector<std::string>> dates(std::string_view bundle_id) override {
    auto registry = open();
    if (!registry) return Err(registry.error());
    return list_native_dates(*registry, bundle_id);
  }

  Result<trend::NativeTimeSpan> time_span(std::string_view bundle_id) override {
    auto registry = open();
    if (!registry) return Err(registry.error());
    return native_dataset_time_range(*registry, bundle_id);
  }

  Result<std::vector<records::AlarmLogRow>> alarms(std::string_view bundle_id,
                                                   std::optional<std::int64_t> before_ts_ms,
                                                   std::string level, std::int64_t limit) override {
    auto registry = open();
    if (!registry) return Err(registry.error());
    return query_native_alarms(*registry, bundle_id, before_ts_ms, std::move(level), limit);
  }

  // Copies each queried series into the trend area's form. Every point carries its time twice, as
  // formatted text and as the epoch milliseconds the text was made from.
  Result<std::vector<records::TrendSeries>> graph(
      const trend::NativeGraphRequest& request) override {
    auto registry = open();
    if (!registry) return Err(registry.error());
    auto found = query_native_graph(*registry, request.bundle_id, request.labels, request.start_ms,
                                    request.end_ms, request.max_points);
    if (!found) return Err(found.error());
    std::vector<records::TrendSeries> series;
    series.reserve(found->size());
    for (auto& one : *found) {
      records::TrendSeries out;
      out.column_name = std::move(one.column_name);
      out.data.reserve(one.points.size());
      for (const auto& point : one.points)
        out.data.push_back(
            {trend::format_epoch_ms(point.timestamp_ms), point.value, point.timestamp_ms});
      // Both values come from the query and can't be recomputed here: the size of `out.data` is
      // only the number of points returned.
      out.downsampled = one.downsampled;
      out.original_count = one.original_count;
      series.push_back(std::move(out));
    }
    return series;
  }

  Result<trend::NativeCsvWritten> export_csv(const trend::NativeCsvExport& request,
                                             const trend::NativeCsvProgress& progress,
                                             const std::atomic<bool>& cancel) override {
    // The writer borrows the registry by reference, so this local has to live until the export
    // returns.
    auto registry = open();
    if (!registry) return Err(registry.error());
    return write_native_trend_csv(*registry, request, progress, cancel);
  }

 private:
  // A missing key store throws instead of returning an error, because it means the program was set
  // up wrongly; failures to open the registry travel in the Result.
  Result<NativeDatasetRegistry> open() {
    auto keys = context_.state().find<groups::NativeMasterKeyStore>();
    if (!keys) throw std::logic_error("the dataset master key store is not managed");
    return native_datasets_dir(data_folder_, *keys);
  }

  // Held by reference, so the context must outlive the reader, which is handed to the trend log
  // state as a shared pointer.
  host::AreaContext& context_;
  AppDataFolder data_folder_;
};

}  // namespace

void register_file_mode_reader(host::AreaContext& context, AppDataFolder data_folder) {
  if (auto state = context.state().find<trend::TrendLogState>())
    state->set_native_dataset_reader(
        std::make_shared<FileModeReader>(context, std::move(data_folder)));
}

}  // namespace corvane::native
