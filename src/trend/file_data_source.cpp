/*
 * Settles where file mode reads from by counting imported CSV files and native datasets, and
 * refuses when the two are mixed or several native datasets exist. The result also travels as a
 * bundle id, where none stands for CSV data or no data.
 */
#include "trend/file_data_source.hpp"

namespace corvane::trend {

Result<records::FileDataSource> resolve_file_data_source(TrendLogState& state) {
  std::uint64_t csv_file_count = 0;
  {
    auto held = state.use_trend_log_store();
    // A trend-log store that is not initialized counts as zero CSV files, so a native dataset can
    // still be the source; another error ends the check.
    if (!held && held.error() != k_not_initialized) return Err(std::move(held).error());
    if (held) {
      auto files = list_imported_files(held->store());
      if (!files) return Err("Failed to inspect imported CSV files: " + files.error().message);
      csv_file_count = files->size();
    }
  }
  auto datasets = state.native_datasets();
  if (!datasets) return Err(datasets.error());
  records::FileDataSource source;
  source.csv_file_count = csv_file_count;
  if (datasets->size() > 1)
    return Err(
        std::string("File mode contains more than one native dataset; delete the extra data before "
                    "continuing"));
  if (datasets->size() == 1 && csv_file_count > 0)
    return Err(std::string(
        "File mode contains both CSV and native data; delete one source before continuing"));
  if (datasets->size() == 1) {
    const auto& dataset = datasets->front();
    source.source = "native";
    source.native_bundle_id = dataset.bundle_id;
    source.native_source_alias = dataset.source_alias;
    source.native_alarm_count = dataset.alarm_count;
    source.native_audit_count = dataset.audit_count;
  } else {
    source.source = csv_file_count > 0 ? "csv" : "none";
  }
  return source;
}

Result<std::optional<std::string>> require_file_data_source(TrendLogState& state) {
  auto source = resolve_file_data_source(state);
  if (!source) return Err(source.error());
  return source->native_bundle_id;
}

Result<std::shared_ptr<NativeDatasetReader>> native_reader_of(const TrendLogState& state) {
  auto reader = state.native_dataset_reader();
  // A null reader becomes an error here, so callers can dereference the pointer of a good result.
  if (!reader) return Err(std::string(k_native_not_available));
  return reader;
}

}  // namespace corvane::trend
