/*
 * Defines the records that carry a page of history rows, its totals and the progress of a load,
 * together with the tables that map their members to JSON keys. `RecordCodec::write` walks a table
 * from first to last, so the order of the fields there is the order of the keys in the output. A
 * page contains the analytics record, which in turn holds lists of label and value counts. No
 * field here is set to be omitted, so an empty optional is written as null.
 */
#pragma once
// The answer of `query_device_history` and the state of a history load (written only).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/record.hpp"

namespace corvane::records {

struct HistoryCount {
  std::string label;
  std::int64_t value = 0;
};

struct HistoryAnalytics {
  std::int64_t total = 0;
  std::vector<HistoryCount> levels;
  std::vector<HistoryCount> names;
  std::vector<HistoryCount> days;
  std::vector<HistoryCount> users;
  std::vector<HistoryCount> points;
  // Starts with 24 zeros, unlike the other lists, which start empty. The parentheses matter:
  // braces would make a list of the two numbers 24 and 0.
  std::vector<std::int64_t> hours = std::vector<std::int64_t>(24, 0);
};

struct HistoryPage {
  std::string generation;
  // Rows are finished JSON values, so no field table fixes their shape.
  std::vector<nlohmann::json> rows;
  std::int64_t total_count = 0;
  std::uint64_t page = 0;
  std::uint64_t page_size = 100;
  std::optional<std::string> next_cursor;
  std::vector<std::string> dates;
  std::vector<HistoryCount> export_days;
  HistoryAnalytics aggregates;
};

struct HistoryLoadState {
  std::string device_id;
  std::string kind;
  std::string request_id;
  std::optional<std::string> generation;
  bool loading = false;
  bool stale = false;
  bool incomplete = false;
  std::uint64_t completed_days = 0;
  std::uint64_t total_days = 0;
  std::uint64_t physical_rows = 0;
  std::int64_t logical_rows = 0;
  std::optional<std::string> error;
  std::string source;
};

// The `type_identity` parameter only selects the overload for a type; no record object is needed
// to get its table.
inline auto describe_record(std::type_identity<HistoryCount>) {
  using R = HistoryCount;
  return record<R>("HistoryCount", field("label", &R::label), field("value", &R::value));
}

inline auto describe_record(std::type_identity<HistoryAnalytics>) {
  using R = HistoryAnalytics;
  return record<R>("HistoryAnalytics", field("total", &R::total), field("levels", &R::levels),
                   field("names", &R::names), field("days", &R::days), field("users", &R::users),
                   field("points", &R::points), field("hours", &R::hours));
}

inline auto describe_record(std::type_identity<HistoryPage>) {
  using R = HistoryPage;
  // Keys are spelled out here, so renaming a member leaves the JSON unchanged, while editing a key
  // changes what the receiver sees.
  return record<R>("HistoryPage", field("generation", &R::generation), field("rows", &R::rows),
                   field("totalCount", &R::total_count), field("page", &R::page),
                   field("pageSize", &R::page_size), field("nextCursor", &R::next_cursor),
                   field("dates", &R::dates), field("exportDays", &R::export_days),
                   field("aggregates", &R::aggregates));
}

inline auto describe_record(std::type_identity<HistoryLoadState>) {
  using R = HistoryLoadState;
  // A new member reaches the JSON only once it has an entry in this table.
  return record<R>("HistoryLoadState", field("deviceId", &R::device_id), field("kind", &R::kind),
                   field("requestId", &R::request_id), field("generation", &R::generation),
                   field("loading", &R::loading), field("stale", &R::stale),
                   field("incomplete", &R::incomplete), field("completedDays", &R::completed_days),
                   field("totalDays", &R::total_days), field("physicalRows", &R::physical_rows),
                   field("logicalRows", &R::logical_rows), field("error", &R::error),
                   field("source", &R::source));
}

}  // namespace corvane::records
