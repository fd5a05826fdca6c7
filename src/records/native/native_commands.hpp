/*
 * Declares the records that native-format commands take and answer, each a plain struct with a
 * `describe_record` table that the record layer finds by argument-dependent lookup. The tables,
 * not the member names, fix the JSON keys, and their order is the order of the written keys and of
 * the array form. Key style differs between records, so check the table before adding a field.
 */
#pragma once
// The requests and answers of the native-format commands.

#include <cstdint>
#include <optional>
#include <string>

#include "records/record.hpp"

namespace corvane::records {

// Keys snake_case, each multi-word key also under its camelCase alias.
struct NativeExportRequest {
  std::string device_id;
  std::string ip_address;
  std::string output_path;
  // Null and a missing key both read as no value, which stays distinct from an empty string.
  std::optional<std::string> passphrase;
  // Three outcomes reach the caller: true, false, or not stated.
  std::optional<bool> include_audit_history;
};

struct NativeLogExportRequest {
  std::string bundle_id;
  std::string kind;
  std::string output_path;
  bool use_24_hour_time = false;  // defaulted; null is refused
};

struct NativeExportResult {
  std::string output_path;
  std::uint64_t files_exported = 0;
  std::uint64_t bytes_exported = 0;
};

// camelCase keys.
struct NativeBundleInfo {
  std::string bundle_id;
  std::string source_alias;
  // Holds at most 65535, while `NativeDatasetSummary` keeps its format version in 64 signed bits.
  std::uint16_t format_version = 0;
  bool includes_alarm_history = false;
  bool includes_audit_history = false;
};

struct NativeDatasetSummary {
  std::string bundle_id;
  std::string source_alias;
  std::string created_at;
  std::string imported_at;
  std::int64_t format_version = 0;
  // Either bound may be absent on its own; an absent one is written as null, since the table does
  // not omit it.
  std::optional<std::int64_t> start_epoch_ms;
  std::optional<std::int64_t> end_epoch_ms;
  std::int64_t topic_count = 0;
  std::int64_t chunk_count = 0;
  std::int64_t alarm_count = 0;
  std::int64_t audit_count = 0;
};

struct NativeTopicInfo {
  std::int64_t topic_id = 0;
  std::string display_name;
  std::string mqtt_topic;
  // Not defaulted in the table, so an array form must still hold a place for it, with null for
  // none.
  std::optional<std::string> unit;
  std::optional<std::string> category;
  std::int64_t sample_count = 0;
};

inline auto describe_record(std::type_identity<NativeExportRequest>) {
  using R = NativeExportRequest;
  // The two defaulted fields stand last, so an array form may stop after `output_path`: three
  // strings make a complete request. In the object form, giving a key together with its alias,
  // such as `device_id` and `deviceId`, is a duplicate field error.
  return record<R>("NativeExportRequest", field("device_id", &R::device_id).alias("deviceId"),
                   field("ip_address", &R::ip_address).alias("ipAddress"),
                   field("output_path", &R::output_path).alias("outputPath"),
                   field("passphrase", &R::passphrase).defaulted(),
                   field("include_audit_history", &R::include_audit_history)
                       .alias("includeAuditHistory")
                       .defaulted());
}

inline auto describe_record(std::type_identity<NativeLogExportRequest>) {
  using R = NativeLogExportRequest;
  // `kind` is read as free text here, so an unfamiliar value is not refused by this table.
  return record<R>(
      "NativeLogExportRequest", field("bundle_id", &R::bundle_id).alias("bundleId"),
      field("kind", &R::kind), field("output_path", &R::output_path).alias("outputPath"),
      field("use_24_hour_time", &R::use_24_hour_time).alias("use24HourTime").defaulted());
}

inline auto describe_record(std::type_identity<NativeExportResult>) {
  using R = NativeExportResult;
  return record<R>("NativeExportResult", field("output_path", &R::output_path),
                   field("files_exported", &R::files_exported),
                   field("bytes_exported", &R::bytes_exported));
}

inline auto describe_record(std::type_identity<NativeBundleInfo>) {
  using R = NativeBundleInfo;
  // The camelCase names are the declared keys, not aliases, so the snake_case spellings are not
  // accepted as input and are not written.
  return record<R>("NativeBundleInfo", field("bundleId", &R::bundle_id),
                   field("sourceAlias", &R::source_alias),
                   field("formatVersion", &R::format_version),
                   field("includesAlarmHistory", &R::includes_alarm_history),
                   field("includesAuditHistory", &R::includes_audit_history));
}

inline auto describe_record(std::type_identity<NativeDatasetSummary>) {
  using R = NativeDatasetSummary;
  // Unlike `NativeBundleInfo`, the keys are snake_case and have no aliases.
  return record<R>(
      "NativeDatasetSummary", field("bundle_id", &R::bundle_id),
      field("source_alias", &R::source_alias), field("created_at", &R::created_at),
      field("imported_at", &R::imported_at), field("format_version", &R::format_version),
      field("start_epoch_ms", &R::start_epoch_ms), field("end_epoch_ms", &R::end_epoch_ms),
      field("topic_count", &R::topic_count), field("chunk_count", &R::chunk_count),
      field("alarm_count", &R::alarm_count), field("audit_count", &R::audit_count));
}

inline auto describe_record(std::type_identity<NativeTopicInfo>) {
  using R = NativeTopicInfo;
  // Renaming a member leaves the JSON unchanged as long as the quoted key stays.
  return record<R>("NativeTopicInfo", field("topic_id", &R::topic_id),
                   field("display_name", &R::display_name), field("mqtt_topic", &R::mqtt_topic),
                   field("unit", &R::unit), field("category", &R::category),
                   field("sample_count", &R::sample_count));
}

}  // namespace corvane::records
