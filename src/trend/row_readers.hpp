#pragma once
// Reading rows of the local databases into values: the column conversions, the single-row
// reader behind every count, flag, version, digest, range and anchor query, the reader of
// whole result sets, and the row readers of the fixed queries of the trend, history and
// native stores.
//
// Column rules: an integer column must hold an INTEGER; a float column a REAL or an
// INTEGER (converted); a text column TEXT in valid UTF-8; a boolean column an INTEGER
// (true when not 0). The optional forms also take NULL as none. Any other storage class is
// a `column_type` failure naming the column and the class found.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/sqlite.hpp"
#include "records/history/history_page.hpp"
#include "records/history/log_records.hpp"
#include "records/native/native_commands.hpp"
#include "records/trend/command_results.hpp"
#include "trend/store_error.hpp"

namespace corvane::trend {

// A trend point as the graphs and the rollup anchors answer it.
using TrendPoint = records::TrendSeriesPoint;

StoreResult<std::int64_t> read_integer(const Statement& row, int column);
StoreResult<std::optional<std::int64_t>> read_optional_integer(const Statement& row, int column);
StoreResult<double> read_real(const Statement& row, int column);
StoreResult<std::string> read_text(const Statement& row, int column);
StoreResult<std::optional<std::string>> read_optional_text(const Statement& row, int column);
StoreResult<bool> read_bool(const Statement& row, int column);

// Reads the row's columns 0, 1, 2, ... into `targets` in order, each by its type: int64
// (integer), optional int64, double (float), string (text), optional string, bool. The
// first failing column is the answer.
StoreResult<> read_into(const Statement& row, int column, std::int64_t& target);
StoreResult<> read_into(const Statement& row, int column, std::optional<std::int64_t>& target);
StoreResult<> read_into(const Statement& row, int column, double& target);
StoreResult<> read_into(const Statement& row, int column, std::string& target);
StoreResult<> read_into(const Statement& row, int column, std::optional<std::string>& target);
StoreResult<> read_into(const Statement& row, int column, bool& target);
template <class... Targets>
StoreResult<> read_row(const Statement& row, Targets&... targets) {
  int column = 0;
  StoreResult<> read;
  ((read = read_into(row, column++, targets), static_cast<bool>(read)) && ...);
  return read;
}

// Binds `parameters` in order from ?1 (their number must equal the statement's parameter
// count, else nothing runs), steps once and maps the first row with `map(statement)`,
// which answers a StoreResult. Answers none when there is no row; further rows are never
// read. The statement is reset whatever the outcome.
template <class Map>
auto query_single_row(Statement& statement, std::span<const SqlValue> parameters, Map&& map)
    -> StoreResult<
        std::optional<typename std::invoke_result_t<Map&, const Statement&>::value_type>>;

// Steps through every row, mapping each with `map(statement)`; the first failure ends the
// reading with that failure. The statement is reset afterwards.
template <class Map>
auto read_all_rows(Statement& statement, Map&& map)
    -> StoreResult<std::vector<typename std::invoke_result_t<Map&, const Statement&>::value_type>>;

// The native dataset store's topic catalogue: topic id, graph label, MQTT topic, unit
// (optional), category (optional), summed record count.
StoreResult<records::NativeTopicInfo> native_topic_from_row(const Statement& row);
// A native dataset's alarm page: ts_ms, time_text, event, level, alarm_name, topic, detail,
// raw.
StoreResult<records::AlarmLogRow> native_alarm_from_row(const Statement& row);
// The native registry's dataset list, the columns of `datasets` in order (start and end
// optional).
StoreResult<records::NativeDatasetSummary> native_dataset_from_row(const Statement& row);
// A history label count: label (text), count (integer).
StoreResult<records::HistoryCount> history_label_count_from_row(const Statement& row);

// Two columns, each TEXT or NULL: the pair when both are text, else none.
StoreResult<std::optional<std::pair<std::string, std::string>>> time_range_from_row(
    const Statement& row);
// (TEXT timestamp, INTEGER or REAL value, INTEGER timestamp_ms).
StoreResult<TrendPoint> trend_point_from_row(const Statement& row);
// `count` INTEGER columns, in order.
StoreResult<std::vector<std::int64_t>> column_counts_from_row(const Statement& row,
                                                              std::size_t count);

// Binds the parameters as `query_single_row` does (the failure it reports when they do
// not fit).
StoreResult<> bind_parameters(Statement& statement, std::span<const SqlValue> parameters);

// ---- templates ----

template <class Map>
auto query_single_row(Statement& statement, std::span<const SqlValue> parameters, Map&& map)
    -> StoreResult<
        std::optional<typename std::invoke_result_t<Map&, const Statement&>::value_type>> {
  using Value = typename std::invoke_result_t<Map&, const Statement&>::value_type;
  struct ResetOnExit {
    Statement& statement;
    ~ResetOnExit() { statement.reset(); }
  } reset_on_exit{statement};
  if (auto bound = bind_parameters(statement, parameters); !bound)
    return Err(std::move(bound).error());
  auto stepped = statement.step();
  if (!stepped) return store_failure(std::move(stepped).error());
  if (*stepped == StepResult::done) return std::optional<Value>();
  auto mapped = map(std::as_const(statement));
  if (!mapped) return Err(std::move(mapped).error());
  return std::optional<Value>(std::move(mapped).value());
}

template <class Map>
auto read_all_rows(Statement& statement, Map&& map)
    -> StoreResult<std::vector<typename std::invoke_result_t<Map&, const Statement&>::value_type>> {
  using Value = typename std::invoke_result_t<Map&, const Statement&>::value_type;
  struct ResetOnExit {
    Statement& statement;
    ~ResetOnExit() { statement.reset(); }
  } reset_on_exit{statement};
  std::vector<Value> rows;
  for (;;) {
    auto stepped = statement.step();
    if (!stepped) return store_failure(std::move(stepped).error());
    if (*stepped == StepResult::done) break;
    auto mapped = map(std::as_const(statement));
    if (!mapped) return Err(std::move(mapped).error());
    rows.push_back(std::move(mapped).value());
  }
  return rows;
}

}  // namespace corvane::trend
