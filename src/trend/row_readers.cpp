#include "trend/row_readers.hpp"

#include "platform/connection_settings.hpp"

namespace corvane::trend {
namespace {

std::string_view type_name(ColumnType type) {
  switch (type) {
    case ColumnType::integer: return "INTEGER";
    case ColumnType::real: return "REAL";
    case ColumnType::text: return "TEXT";
    case ColumnType::blob: return "BLOB";
    case ColumnType::null: break;
  }
  return "NULL";
}

std::string column_label(const Statement& row, int column) {
  return std::to_string(column) + " (" + row.column_name(column) + ")";
}

Err<StoreError> type_failure(const Statement& row, int column, std::string_view expected) {
  return Err(StoreError{StoreErrorKind::column_type,
                        "Invalid column type " + std::string(type_name(row.column_type(column))) +
                            " at column " + column_label(row, column) + ", expected " +
                            std::string(expected)});
}

StoreResult<> check_index(const Statement& row, int column) {
  if (column < 0 || column >= row.column_count())
    return Err(StoreError{StoreErrorKind::column_index,
                          "Invalid column index " + std::to_string(column) + " of a row of " +
                              std::to_string(row.column_count()) + " columns"});
  return {};
}

}  // namespace

StoreResult<std::int64_t> read_integer(const Statement& row, int column) {
  if (auto checked = check_index(row, column); !checked) return Err(std::move(checked).error());
  if (row.column_type(column) != ColumnType::integer) return type_failure(row, column, "INTEGER");
  return row.column_int64(column);
}

StoreResult<std::optional<std::int64_t>> read_optional_integer(const Statement& row, int column) {
  if (auto checked = check_index(row, column); !checked) return Err(std::move(checked).error());
  if (row.column_type(column) == ColumnType::null) return std::optional<std::int64_t>();
  auto value = read_integer(row, column);
  if (!value) return Err(std::move(value).error());
  return std::optional<std::int64_t>(*value);
}

StoreResult<double> read_real(const Statement& row, int column) {
  if (auto checked = check_index(row, column); !checked) return Err(std::move(checked).error());
  const ColumnType type = row.column_type(column);
  if (type != ColumnType::real && type != ColumnType::integer)
    return type_failure(row, column, "REAL");
  return row.column_double(column);
}

StoreResult<std::string> read_text(const Statement& row, int column) {
  if (auto checked = check_index(row, column); !checked) return Err(std::move(checked).error());
  if (row.column_type(column) != ColumnType::text) return type_failure(row, column, "TEXT");
  std::string text = row.column_text(column);
  if (auto bad = platform::utf8_error(text))
    return Err(
        StoreError{StoreErrorKind::invalid_text,
                   "Invalid UTF-8 text at column " + column_label(row, column) + ": " + *bad});
  return text;
}

StoreResult<std::optional<std::string>> read_optional_text(const Statement& row, int column) {
  if (auto checked = check_index(row, column); !checked) return Err(std::move(checked).error());
  if (row.column_type(column) == ColumnType::null) return std::optional<std::string>();
  auto text = read_text(row, column);
  if (!text) return Err(std::move(text).error());
  return std::optional<std::string>(std::move(text).value());
}

StoreResult<bool> read_bool(const Statement& row, int column) {
  auto value = read_integer(row, column);
  if (!value) return Err(std::move(value).error());
  return *value != 0;
}

StoreResult<> bind_parameters(Statement& statement, std::span<const SqlValue> parameters) {
  if (static_cast<int>(parameters.size()) != statement.parameter_count())
    return Err(StoreError{StoreErrorKind::parameter_count,
                          "Wrong number of parameters passed to query. Got " +
                              std::to_string(parameters.size()) + ", needed " +
                              std::to_string(statement.parameter_count())});
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (auto bound = statement.bind_value(static_cast<int>(i) + 1, parameters[i]); !bound)
      return store_failure(std::move(bound).error());
  }
  return {};
}

// Each reader takes its columns in index order; the first failure is the row's failure.
#define CORVANE_READ(target, reader, column)                    \
  do {                                                          \
    auto read_value = reader(row, column);                      \
    if (!read_value) return Err(std::move(read_value).error()); \
    target = std::move(read_value).value();                     \
  } while (false)

StoreResult<records::NativeTopicInfo> native_topic_from_row(const Statement& row) {
  records::NativeTopicInfo topic;
  CORVANE_READ(topic.topic_id, read_integer, 0);
  CORVANE_READ(topic.display_name, read_text, 1);
  CORVANE_READ(topic.mqtt_topic, read_text, 2);
  CORVANE_READ(topic.unit, read_optional_text, 3);
  CORVANE_READ(topic.category, read_optional_text, 4);
  CORVANE_READ(topic.sample_count, read_integer, 5);
  return topic;
}

StoreResult<records::AlarmLogRow> native_alarm_from_row(const Statement& row) {
  records::AlarmLogRow alarm;
  CORVANE_READ(alarm.ts_ms, read_integer, 0);
  CORVANE_READ(alarm.time_text, read_text, 1);
  CORVANE_READ(alarm.event, read_text, 2);
  CORVANE_READ(alarm.level, read_text, 3);
  CORVANE_READ(alarm.alarm_name, read_text, 4);
  CORVANE_READ(alarm.topic, read_text, 5);
  CORVANE_READ(alarm.detail, read_text, 6);
  CORVANE_READ(alarm.raw, read_text, 7);
  return alarm;
}

StoreResult<records::NativeDatasetSummary> native_dataset_from_row(const Statement& row) {
  records::NativeDatasetSummary dataset;
  CORVANE_READ(dataset.bundle_id, read_text, 0);
  CORVANE_READ(dataset.source_alias, read_text, 1);
  CORVANE_READ(dataset.created_at, read_text, 2);
  CORVANE_READ(dataset.imported_at, read_text, 3);
  CORVANE_READ(dataset.format_version, read_integer, 4);
  CORVANE_READ(dataset.start_epoch_ms, read_optional_integer, 5);
  CORVANE_READ(dataset.end_epoch_ms, read_optional_integer, 6);
  CORVANE_READ(dataset.topic_count, read_integer, 7);
  CORVANE_READ(dataset.chunk_count, read_integer, 8);
  CORVANE_READ(dataset.alarm_count, read_integer, 9);
  CORVANE_READ(dataset.audit_count, read_integer, 10);
  return dataset;
}

StoreResult<records::HistoryCount> history_label_count_from_row(const Statement& row) {
  records::HistoryCount count;
  CORVANE_READ(count.label, read_text, 0);
  CORVANE_READ(count.value, read_integer, 1);
  return count;
}

StoreResult<std::optional<std::pair<std::string, std::string>>> time_range_from_row(
    const Statement& row) {
  std::optional<std::string> earliest;
  std::optional<std::string> latest;
  CORVANE_READ(earliest, read_optional_text, 0);
  CORVANE_READ(latest, read_optional_text, 1);
  if (!earliest || !latest) return std::optional<std::pair<std::string, std::string>>();
  return std::optional(std::pair(std::move(*earliest), std::move(*latest)));
}

StoreResult<TrendPoint> trend_point_from_row(const Statement& row) {
  TrendPoint point;
  CORVANE_READ(point.timestamp, read_text, 0);
  CORVANE_READ(point.value, read_real, 1);
  CORVANE_READ(point.timestamp_ms, read_integer, 2);
  return point;
}

StoreResult<std::vector<std::int64_t>> column_counts_from_row(const Statement& row,
                                                              std::size_t count) {
  std::vector<std::int64_t> counts(count);
  for (std::size_t i = 0; i < count; ++i)
    CORVANE_READ(counts[i], read_integer, static_cast<int>(i));
  return counts;
}

#undef CORVANE_READ

}  // namespace corvane::trend
