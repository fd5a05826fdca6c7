#pragma once
// Exporting a native dataset's alarm history (as notification occurrences with set and
// reset times) or audit history to CSV. Alarm events are paired into occurrences in an
// encrypted staging database beside the output under a one-time key; the trend store's
// log CSV writers then write and publish the file. Runs on the calling (blocking) thread;
// the staging files are removed on every outcome.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "native/dataset_database.hpp"
#include "trend/log_csv_writers.hpp"

namespace corvane::native {

struct NativeLogCsvRequest {
  std::string bundle_id;
  std::string kind;  // "alarm" or "audit", exactly
  bool use_24_hour_time = false;
  std::filesystem::path output_path;
};

// The number of data rows written. Errors: "Failed to create native log export directory:
// {}", the open errors, "Export canceled", "Native log export kind must be alarm or audit",
// "This native dataset does not contain {kind} history", the staging and reading errors,
// and the CSV writer's texts.
Result<std::uint64_t> write_native_log_csv(const NativeDatasetRegistry& registry,
                                           const NativeLogCsvRequest& request,
                                           const trend::LogCsvProgress& progress,
                                           const std::atomic<bool>& cancel);

// "SELECT COUNT(*) FROM <table>" over one of the two history tables, positive. Errors:
// "Failed to count native {kind} history: {}", "This native dataset does not contain {kind}
// history".
Result<std::int64_t> count_native_history(Database& dataset, std::string_view table,
                                          std::string_view kind);

// Rows staged for the notification CSV.
SqliteResult<std::int64_t> count_notification_rows(Database& staging);

}  // namespace corvane::native
