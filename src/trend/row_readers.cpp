/*
 * Turns the current row of a stepped statement into typed values and refuses a wrong storage class
 * rather than letting SQLite convert it. The scalar readers check the index, then the class, and
 * fetch the value last. The `read_into` overloads pick a scalar reader by the type of the target,
 * and the record readers send their members through `read_row`, which numbers the columns from 0.
 * The member order in those calls is therefore the column order their queries must select. Nothing
 * is kept between calls, and a failure is returned as a `StoreError` without stepping or resetting
 * the statement.
 */
#include "trend/row_readers.hpp"

#include "platform/connection_settings.hpp"

namespace corvane::trend {
namespace {

// NULL leaves the switch for the last return, which also gives a value outside the enumerators a
// defined result. With no default case, a compiler that checks enum switches can point out a newly
// added class.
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

// Gives the zero-based position and the name, such as "2 (unit)". The index must already have
// passed `check_index`, as the name is looked up without another check.
std::string column_label(const Statement& row, int column) {
  return std::to_string(column) + " (" + row.column_name(column) + ")";
}

// Looks up the class found for the message itself, so it has to run before the value is fetched:
// SQLite leaves the column type undefined once a fetch has converted the value.
Err<StoreError> type_failure(const Statement& row, int column, std::string_view expected) {
  return Err(StoreError{StoreErrorKind::column_type,
                        "Invalid column type " + std::string(type_name(row.column_type(column))) +
                            " at column " + column_label(row, column) + ", expected " +
                            std::string(expected)});
}

// Runs before any other column access, because SQLite's behaviour is undefined for an index
// outside the row. In a row of 3 columns, 0 to 2 pass while -1 and 3 fail.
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
  // Without this test SQLite would convert quietly: the text "abc" would read as 0 and NULL as 0
  // too.
  if (row.column_type(column) != ColumnType::integer) return type_failure(row, column, "INTEGER");
  return row.column_int64(column);
}

StoreResult<std::optional<std::int64_t>> read_optional_integer(const Statement& row, int column) {
  // `read_integer` repeats this check, but the NULL test below already touches the column and
  // needs a valid index first.
  if (auto checked = check_index(row, column); !checked) return Err(std::move(checked).error());
  if (row.column_type(column) == ColumnType::null) return std::optional<std::int64_t>();
  auto value = read_integer(row, column);
  if (!value) return Err(std::move(value).error());
  return std::optional<std::int64_t>(*value);
}

StoreResult<double> read_real(const Statement& row, int column) {
  if (auto checked = check_index(row, column); !checked) return Err(std::move(checked).error());
  const ColumnType type = row.column_type(column);
  // Whole numbers may be stored as INTEGER even where fractions are expected, so 5 is taken and
  // read as 5.0. An integer beyond 2^53 in size may be rounded by the conversion.
  if (type != ColumnType::real && type != ColumnType::integer)
    return type_failure(row, column, "REAL");
  return row.column_double(column);
}

StoreResult<std::string> read_text(const Statement& row, int column) {
  if (auto checked = check_index(row, column); !checked) return Err(std::move(checked).error());
  if (row.column_type(column) != ColumnType::text) return type_failure(row, column, "TEXT");
  std::string text = row.column_text(column);
  // SQLite stores TEXT without verifying its encoding, so the class test alone does not prove that
  // the bytes are UTF-8.
  if (auto bad = platform::utf8_error(text))
    return Err(
        StoreError{StoreErrorKind::invalid_text,
                   "Invalid UTF-8 text at column " + column_label(row, column) + ": " + *bad});
  return text;
}

StoreResult<std::optional<std::string>> read_optional_text(const Statement& row, int column) {
  if (auto checked = check_index(row, column); !checked) return Err(std::move(checked).error());
  // NULL has to be answered here, since `read_text` would report it as a wrong column type.
  if (row.column_type(column) == ColumnType::null) return std::optional<std::string>();
  auto text = read_text(row, column);
  if (!text) return Err(std::move(text).error());
  return std::optional<std::string>(std::move(text).value());
}

StoreResult<bool> read_bool(const Statement& row, int column) {
  // The index and class checks happen inside `read_integer`, so NULL is a failure here and not
  // false.
  auto value = read_integer(row, column);
  if (!value) return Err(std::move(value).error());
  return *value != 0;
}

StoreResult<> bind_parameters(Statement& statement, std::span<const SqlValue> parameters) {
  // SQLite treats a parameter that was never bound as NULL, so a short list would run and give a
  // wrong answer without any error.
  if (static_cast<int>(parameters.size()) != statement.parameter_count())
    return Err(StoreError{StoreErrorKind::parameter_count,
                          "Wrong number of parameters passed to query. Got " +
                              std::to_string(parameters.size()) + ", needed " +
                              std::to_string(statement.parameter_count())});
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // SQLite numbers parameters from 1, so `parameters[0]` goes to ?1. A failure part way leaves
    // the earlier values bound.
    if (auto bound = statement.bind_value(static_cast<int>(i) + 1, parameters[i]); !bound)
      return store_failure(std::move(bound).error());
  }
  return {};
}

namespace {

// Writes to `target` only on success, so a failed read leaves the caller's earlier value in place.
template <class T>
StoreResult<> assign(StoreResult<T> read, T& target) {
  if (!read) return Err(std::move(read).error());
  target = std::move(read).value();
  return {};
}

}  // namespace

StoreResult<> read_into(const Statement& row, int column, std::int64_t& target) {
  return assign(read_integer(row, column), target);
}
StoreResult<> read_into(const Statement& row, int column, std::optional<std::int64_t>& target) {
  return assign(read_optional_integer(row, column), target);
}
StoreResult<> read_into(const Statement& row, int column, double& target) {
  return assign(read_real(row, column), target);
}
StoreResult<> read_into(const Statement& row, int column, std::string& target) {
  return assign(read_text(row, column), target);
}
StoreResult<> read_into(const Statement& row, int column, std::optional<std::string>& target) {
  return assign(read_optional_text(row, column), target);
}
StoreResult<> read_into(const Statement& row, int column, bool& target) {
  return assign(read_bool(row, column), target);
}

// Each reader takes its columns in index order; the first failure is the row's failure.
template <class Record, class... Targets>
StoreResult<Record> read_record(const Statement& row, Record record, Targets Record::*... fields) {
  // Each member pointer becomes a reference into the local `record`, so the first listed member
  // takes column 0, the second column 1. On a failure the partly filled record is dropped and only
  // the error goes out.
  if (auto read = read_row(row, (record.*fields)...); !read) return Err(std::move(read).error());
  return record;
}

StoreResult<records::NativeTopicInfo> native_topic_from_row(const Statement& row) {
  using R = records::NativeTopicInfo;
  // The list must follow the query's column order. Swapping two members of the same type still
  // compiles and would mix up their values without an error.
  return read_record(row, R{}, &R::topic_id, &R::display_name, &R::mqtt_topic, &R::unit,
                     &R::category, &R::sample_count);
}

StoreResult<records::AlarmLogRow> native_alarm_from_row(const Statement& row) {
  using R = records::AlarmLogRow;
  return read_record(row, R{}, &R::ts_ms, &R::time_text, &R::event, &R::level, &R::alarm_name,
                     &R::topic, &R::detail, &R::raw);
}

StoreResult<records::NativeDatasetSummary> native_dataset_from_row(const Statement& row) {
  using R = records::NativeDatasetSummary;
  // The member's own type decides whether NULL is accepted: an optional member takes it, any other
  // makes the whole row fail.
  return read_record(row, R{}, &R::bundle_id, &R::source_alias, &R::created_at, &R::imported_at,
                     &R::format_version, &R::start_epoch_ms, &R::end_epoch_ms, &R::topic_count,
                     &R::chunk_count, &R::alarm_count, &R::audit_count);
}

StoreResult<records::HistoryCount> history_label_count_from_row(const Statement& row) {
  using R = records::HistoryCount;
  return read_record(row, R{}, &R::label, &R::value);
}

StoreResult<std::optional<std::pair<std::string, std::string>>> time_range_from_row(
    const Statement& row) {
  // Optional targets are needed because MIN and MAX over no rows still give one row, holding
  // NULLs. That row means there is no range, not that the read failed.
  std::optional<std::string> earliest;
  std::optional<std::string> latest;
  if (auto read = read_row(row, earliest, latest); !read) return Err(std::move(read).error());
  if (!earliest || !latest) return std::optional<std::pair<std::string, std::string>>();
  return std::optional(std::pair(std::move(*earliest), std::move(*latest)));
}

StoreResult<TrendPoint> trend_point_from_row(const Statement& row) {
  using R = TrendPoint;
  return read_record(row, R{}, &R::timestamp, &R::value, &R::timestamp_ms);
}

StoreResult<std::vector<std::int64_t>> column_counts_from_row(const Statement& row,
                                                              std::size_t count) {
  // Sized up front so that each slot can be read in place. A count of 0 gives an empty list, and a
  // count above the row's width fails at the first column that does not exist.
  std::vector<std::int64_t> counts(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto read = read_into(row, static_cast<int>(i), counts[i]); !read)
      return Err(std::move(read).error());
  }
  return counts;
}

}  // namespace corvane::trend
