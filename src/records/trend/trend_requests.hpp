/*
 * Five plain request structs are paired here with describe_record overloads that tie JSON keys to
 * member pointers. A call with a std::type_identity of the request type needs no request object,
 * and argument-dependent lookup finds the overload in this namespace. The string literals are the
 * wire format, so renaming a member leaves the JSON unchanged while renaming a literal does not. A
 * new member has to be added to its description as well as to its struct.
 */
#pragma once
// The requests of the trend graph queries, the device trend import and the trend CSV
// exports. `QueryRequest` knows only its snake_case keys; the others also accept the
// camelCase alias of each multi-word key, and refuse a field given under both.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace corvane::records {

struct QueryRequest {
  std::vector<std::string> column_names;
  std::string start_time;
  std::string end_time;
  // Unset and 0 are different values, so check for presence before using the number.
  std::optional<std::uint64_t> max_points;
};

struct DeviceTrendRequest {
  std::string device_id;
  std::string ip_address;
  // An optional bound keeps the timestamp 0 apart from a bound that was not given.
  std::optional<std::int64_t> start_epoch_ms;
  std::optional<std::int64_t> end_epoch_ms;
  std::vector<std::string> topics;
};

struct DeviceTrendQueryRequest {
  std::string device_id;
  std::string ip_address;
  std::optional<std::int64_t> start_epoch_ms;
  std::optional<std::int64_t> end_epoch_ms;
  std::vector<std::string> topics;
  std::optional<std::uint64_t> max_points;
};

struct DeviceTrendExportRequest {
  std::string device_id;
  std::string ip_address;
  std::optional<std::int64_t> start_epoch_ms;
  std::optional<std::int64_t> end_epoch_ms;
  std::vector<std::string> topics;
  std::string output_path;
  // An absent list and a present but empty list are different states.
  std::optional<std::vector<std::string>> selected_dates;
  // An optional that holds false still tests as true in a condition, so read the flag with
  // value_or(true).
  std::optional<bool> forward_fill;  // none counts as true
};

struct FileTrendExportRequest {
  std::vector<std::string> column_names;
  std::string output_path;
  std::optional<std::vector<std::string>> selected_dates;
  std::optional<bool> forward_fill;  // none counts as true
};

// The return type is deduced, so the definition must come before any use; inline lets several
// translation units include it.
inline auto describe_record(std::type_identity<QueryRequest>) {
  using R = QueryRequest;
  return record<R>("QueryRequest", field("column_names", &R::column_names),
                   field("start_time", &R::start_time), field("end_time", &R::end_time),
                   field("max_points", &R::max_points));
}

inline auto describe_record(std::type_identity<DeviceTrendRequest>) {
  using R = DeviceTrendRequest;
  // The device id may be left out: the import then keeps its chunks under "server".
  return record<R>(
      "DeviceTrendRequest", field("device_id", &R::device_id).alias("deviceId").defaulted(),
      field("ip_address", &R::ip_address).alias("ipAddress"),
      field("start_epoch_ms", &R::start_epoch_ms).alias("startEpochMs"),
      field("end_epoch_ms", &R::end_epoch_ms).alias("endEpochMs"), field("topics", &R::topics));
}

// Unlike in the import request, device_id is not marked defaulted here. The key "topics" is a
// single word and so has no alias.
inline auto describe_record(std::type_identity<DeviceTrendQueryRequest>) {
  using R = DeviceTrendQueryRequest;
  return record<R>("DeviceTrendQueryRequest", field("device_id", &R::device_id).alias("deviceId"),
                   field("ip_address", &R::ip_address).alias("ipAddress"),
                   field("start_epoch_ms", &R::start_epoch_ms).alias("startEpochMs"),
                   field("end_epoch_ms", &R::end_epoch_ms).alias("endEpochMs"),
                   field("topics", &R::topics),
                   field("max_points", &R::max_points).alias("maxPoints"));
}

inline auto describe_record(std::type_identity<DeviceTrendExportRequest>) {
  using R = DeviceTrendExportRequest;
  return record<R>("DeviceTrendExportRequest", field("device_id", &R::device_id).alias("deviceId"),
                   field("ip_address", &R::ip_address).alias("ipAddress"),
                   field("start_epoch_ms", &R::start_epoch_ms).alias("startEpochMs"),
                   field("end_epoch_ms", &R::end_epoch_ms).alias("endEpochMs"),
                   field("topics", &R::topics),
                   field("output_path", &R::output_path).alias("outputPath"),
                   field("selected_dates", &R::selected_dates).alias("selectedDates"),
                   field("forward_fill", &R::forward_fill).alias("forwardFill"));
}

// Column names take the place of the device export's device, address, time bounds and topics; the
// three output members are described alike in both.
inline auto describe_record(std::type_identity<FileTrendExportRequest>) {
  using R = FileTrendExportRequest;
  return record<R>("FileTrendExportRequest",
                   field("column_names", &R::column_names).alias("columnNames"),
                   field("output_path", &R::output_path).alias("outputPath"),
                   field("selected_dates", &R::selected_dates).alias("selectedDates"),
                   field("forward_fill", &R::forward_fill).alias("forwardFill"));
}

}  // namespace corvane::records
