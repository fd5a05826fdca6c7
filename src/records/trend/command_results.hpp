/*
 * Plain result structs, each paired with a describe_record overload that ties its JSON keys to its
 * members. The overloads take an empty std::type_identity tag, which carries no value and only
 * selects the type; argument-dependent lookup finds them through the struct's namespace. A struct
 * and its description must be changed together: a new member stays out of the JSON until it is
 * listed as a field. Keys are string literals, so renaming a member leaves the key as it was.
 */
#pragma once
// The answers of the trend and log commands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/native/day_manifest.hpp"
#include "records/record.hpp"

namespace corvane::records {

// A default-constructed result reads as a failure with zero counts and no error text, so the code
// that fills it must set `success` explicitly.
struct CsvExportResult {
  bool success = false;
  std::uint64_t rows_exported = 0;
  std::uint64_t columns_exported = 0;
  std::string output_path;
  std::optional<std::string> error;
};

// The answer of the trend and native imports (and of one CSV file's import).
// A CSV import also says, when it skipped records for an unreadable timestamp, how many
// and the line the first began on (both keys left out otherwise).
struct TrendImportResult {
  bool success = false;
  std::uint64_t rows_imported = 0;
  std::uint64_t columns_imported = 0;
  std::optional<std::string> error;
  // Kept optional rather than zero, so that "nothing was skipped" can drop the key instead of
  // writing a 0. Both skip fields should be set together, since each is omitted on its own.
  std::optional<std::uint64_t> skipped_rows;
  std::optional<std::uint64_t> first_skipped_line;
};

// One file's element of the batch CSV import.
struct TrendFileImportResult {
  // The remaining members repeat those of TrendImportResult instead of nesting it, which keeps the
  // JSON element flat. A member added to one struct has to be added to the other, and to both
  // descriptions.
  std::string filename;
  bool success = false;
  std::uint64_t rows_imported = 0;
  std::uint64_t columns_imported = 0;
  std::optional<std::string> error;
  std::optional<std::uint64_t> skipped_rows;
  std::optional<std::uint64_t> first_skipped_line;
};

// camelCase keys.
struct FileDataSource {
  std::string source;
  std::uint64_t csv_file_count = 0;
  // Stays empty when there is no native bundle to name; the counts below have no such state and
  // fall back to 0.
  std::optional<std::string> native_bundle_id;
  std::optional<std::string> native_source_alias;
  std::int64_t native_alarm_count = 0;
  std::int64_t native_audit_count = 0;
};

// The instant is carried twice, as text and as an integer. Nothing here derives one from the
// other, so the producer must fill both from the same moment.
struct TrendSeriesPoint {
  std::string timestamp;
  double value = 0;  // written as null when not finite
  std::int64_t timestamp_ms = 0;
};

// `downsampled` and `original_count` are not computed from `data`; the producer sets them, and the
// defaults claim a full series of zero points.
struct TrendSeries {
  std::string column_name;
  std::vector<TrendSeriesPoint> data;
  bool downsampled = false;
  std::uint64_t original_count = 0;
};

struct ImportedFileInfo {
  std::int64_t id = 0;
  std::string filename;
  std::int64_t file_size = 0;
  std::string imported_at;
  std::int64_t row_count = 0;
  std::int64_t column_count = 0;
};

struct TrendColumnInfo {
  std::string name;
  std::int64_t count = 0;
};

// The answer of `get_device_trend_manifest`: {"manifest":...}.
struct DeviceTrendManifestAnswer {
  Manifest manifest;
};

// The answer of `re_sign_in_with_otrc`: {"username":...}.
struct ReSignInAnswer {
  std::string username;
};

inline auto describe_record(std::type_identity<CsvExportResult>) {
  using R = CsvExportResult;
  return record<R>("CsvExportResult", field("success", &R::success),
                   field("rows_exported", &R::rows_exported),
                   field("columns_exported", &R::columns_exported),
                   field("output_path", &R::output_path), field("error", &R::error));
}

inline auto describe_record(std::type_identity<TrendImportResult>) {
  using R = TrendImportResult;
  // Only the two skip fields carry omit_when_absent(); `error` does not, so it is not subject to
  // that omission.
  return record<R>("TrendImportResult", field("success", &R::success),
                   field("rows_imported", &R::rows_imported),
                   field("columns_imported", &R::columns_imported), field("error", &R::error),
                   field("skipped_rows", &R::skipped_rows).omit_when_absent(),
                   field("first_skipped_line", &R::first_skipped_line).omit_when_absent());
}

inline auto describe_record(std::type_identity<TrendFileImportResult>) {
  using R = TrendFileImportResult;
  return record<R>("TrendFileImportResult", field("filename", &R::filename),
                   field("success", &R::success), field("rows_imported", &R::rows_imported),
                   field("columns_imported", &R::columns_imported), field("error", &R::error),
                   field("skipped_rows", &R::skipped_rows).omit_when_absent(),
                   field("first_skipped_line", &R::first_skipped_line).omit_when_absent());
}

inline auto describe_record(std::type_identity<FileDataSource>) {
  using R = FileDataSource;
  // The keys are camelCase while the members are snake_case, so each key is spelled out here and
  // must match what the receiver expects.
  return record<R>("FileDataSource", field("source", &R::source),
                   field("csvFileCount", &R::csv_file_count),
                   field("nativeBundleId", &R::native_bundle_id),
                   field("nativeSourceAlias", &R::native_source_alias),
                   field("nativeAlarmCount", &R::native_alarm_count),
                   field("nativeAuditCount", &R::native_audit_count));
}

inline auto describe_record(std::type_identity<TrendSeriesPoint>) {
  using R = TrendSeriesPoint;
  return record<R>("TrendSeriesPoint", field("timestamp", &R::timestamp), field("value", &R::value),
                   field("timestamp_ms", &R::timestamp_ms));
}

inline auto describe_record(std::type_identity<TrendSeries>) {
  using R = TrendSeries;
  // The elements of `data` are TrendSeriesPoint records with a description of their own, so a
  // change to a point's keys also changes every series.
  return record<R>("TrendSeries", field("column_name", &R::column_name), field("data", &R::data),
                   field("downsampled", &R::downsampled),
                   field("original_count", &R::original_count));
}

inline auto describe_record(std::type_identity<ImportedFileInfo>) {
  using R = ImportedFileInfo;
  return record<R>("ImportedFileInfo", field("id", &R::id), field("filename", &R::filename),
                   field("file_size", &R::file_size), field("imported_at", &R::imported_at),
                   field("row_count", &R::row_count), field("column_count", &R::column_count));
}

inline auto describe_record(std::type_identity<TrendColumnInfo>) {
  using R = TrendColumnInfo;
  return record<R>("TrendColumnInfo", field("name", &R::name), field("count", &R::count));
}

inline auto describe_record(std::type_identity<DeviceTrendManifestAnswer>) {
  // The manifest sits under a single key, so the answer stays an object and its inner layout comes
  // from Manifest's own description.
  return record<DeviceTrendManifestAnswer>("DeviceTrendManifestAnswer",
                                           field("manifest", &DeviceTrendManifestAnswer::manifest));
}

inline auto describe_record(std::type_identity<ReSignInAnswer>) {
  return record<ReSignInAnswer>("ReSignInAnswer", field("username", &ReSignInAnswer::username));
}

}  // namespace corvane::records
