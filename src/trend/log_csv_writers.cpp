/*
 * Writes audit and notification logs as eight-column CSV files from rows in memory, from cursors
 * over native records or from a cursor over history records kept as JSON text. Each public writer
 * supplies a closure that yields one step at a time, and one shared procedure creates the file,
 * writes header and rows, watches the cancel flag and publishes the result. The closures refer to
 * the caller's cursor, rows and progress sink, so these must live for the whole call. A cursor
 * should arrive before its first step, because a row it already stands on would be skipped.
 */
#include "trend/log_csv_writers.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "trend/csv_export_file.hpp"
#include "trend/csv_writer.hpp"
#include "trend/log_csv_texts.hpp"

namespace corvane::trend {
namespace {

using Fields = std::array<std::string, 8>;
using Header = std::array<std::string_view, 8>;

// Nothing but position ties a name to its value: a change of order here must be repeated in the
// builders that fill the audit fields. The same holds for the notification header below.
constexpr Header k_audit_header = {"Action", "Change", "Client", "Client Address",
                                   "User",   "Role",   "Time",   "Date"};
constexpr Header k_notification_header = {"Name",     "Description", "Type",       "Status",
                                          "Set Time", "Set Date",    "Reset Time", "Reset Date"};
constexpr char k_canceled[] = "Export canceled";

// What one step of a row source gives. A `fault` ends the export at once; a `bad_row` was
// taken from the source (and counted for progress), so the cancel check still comes first.
struct RowStep {
  enum class Kind { row, end, fault, bad_row };
  // Defaults to the end of the source, which is why end() can return an empty step.
  Kind kind = Kind::end;
  Fields fields;
  std::string error;

  static RowStep row(Fields fields) { return {Kind::row, std::move(fields), {}}; }
  static RowStep end() { return {}; }
  static RowStep fault(std::string error) { return {Kind::fault, {}, std::move(error)}; }
  static RowStep bad_row(std::string error) { return {Kind::bad_row, {}, std::move(error)}; }
};

Status write_fields(CsvWriter& writer, const Fields& fields) {
  // The views point into `fields`, so no text is copied, and `fields` has to stay unchanged until
  // the record is written.
  std::array<std::string_view, 8> views;
  std::copy(fields.begin(), fields.end(), views.begin());
  return writer.write_record(views);
}

// The procedure every writer shares; `next` yields the rows. The export file removes its
// temporary file on every way out but a successful publication.
template <class Next>
Result<std::uint64_t> write_log_csv(const std::string& target, const Header& header,
                                    const std::atomic<bool>& cancel, Next&& next) {
  auto file = CsvExportFile::begin(target);
  if (!file) return Err(std::move(file).error());
  CsvWriter& writer = file->writer();
  // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding. It is written raw
  // so that it stands in front of the first column name without being a field of its own.
  if (auto bom = writer.write_raw("\xEF\xBB\xBF"); !bom) {
    return Err("Failed to write CSV header: " + bom.error());
  }
  if (auto written = writer.write_record(header); !written) {
    return Err("Failed to write CSV header: " + written.error());
  }
  std::uint64_t count = 0;
  for (;;) {
    RowStep step = next();
    // End and fault come before the cancel check. A source that is exhausted leaves the loop even
    // when a cancel is pending, and the publishing step then has to notice it; a fault is reported
    // as itself, while a bad row met after a cancel is reported as canceled.
    if (step.kind == RowStep::Kind::end) break;
    if (step.kind == RowStep::Kind::fault) return Err(std::move(step.error));
    if (cancel.load()) return Err(k_canceled);
    if (step.kind == RowStep::Kind::bad_row) return Err(std::move(step.error));
    if (auto written = write_fields(writer, step.fields); !written) {
      return Err("Failed to write CSV row: " + written.error());
    }
    // Counts rows written to the file, separately from the progress counts, which also include a
    // row that turned out bad.
    ++count;
  }
  // Flush, sync, a last look at the cancel flag, then the move over the target.
  if (auto published = file->publish(&cancel); !published) return Err(published.error());
  return count;
}

// Yields the rows of a vector in order. The closure keeps a reference to the vector and its own
// index, and moves each row out, so the vector must outlive it and is good for one pass.
template <class Row, class ToFields>
auto supplied_rows(std::vector<Row>& rows, ToFields to_fields) {
  return [&rows, to_fields, index = std::size_t{0}]() mutable {
    if (index == rows.size()) return RowStep::end();
    return RowStep::row(to_fields(std::move(rows[index++])));
  };
}

// ---- cursor columns ----

const char* storage_class(ColumnType type) {
  // There is no default case, so a compiler can warn when the enumeration grows; the return after
  // the switch covers a value outside it.
  switch (type) {
    case ColumnType::integer: return "INTEGER";
    case ColumnType::real: return "REAL";
    case ColumnType::text: return "TEXT";
    case ColumnType::blob: return "BLOB";
    case ColumnType::null: return "NULL";
  }
  return "unknown";
}

// For a null in the client column of the audit cursor this gives "column 3 (client) holds NULL,
// not TEXT".
std::string column_mismatch(const Statement& cursor, int index, const char* wanted) {
  return fmt::format("column {} ({}) holds {}, not {}", index, cursor.column_name(index),
                     storage_class(cursor.column_type(index)), wanted);
}

// Reads the columns of one row, remembering the first that is not of its type.
class ColumnReader {
 public:
  // A column of the wrong type yields an empty text or 0 and reading goes on. The caller therefore
  // fetches the whole row first and then asks error() once; the values may be used when it is
  // empty.
  explicit ColumnReader(const Statement& cursor) : cursor_(cursor) {}

  std::string text(int index) {
    if (cursor_.column_type(index) != ColumnType::text) {
      note(column_mismatch(cursor_, index, "TEXT"));
      return {};
    }
    return cursor_.column_text(index);
  }
  std::int64_t integer(int index) {
    if (cursor_.column_type(index) != ColumnType::integer) {
      note(column_mismatch(cursor_, index, "INTEGER"));
      return 0;
    }
    return cursor_.column_int64(index);
  }
  std::optional<std::int64_t> optional_integer(int index) {
    // A null is accepted as absence, but another type that is not an integer is still noted as a
    // mismatch.
    if (cursor_.column_type(index) == ColumnType::null) return std::nullopt;
    return integer(index);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  void note(std::string error) {
    // The first mismatch wins, so the order in which a caller reads its columns decides which one
    // the message names.
    if (!error_) error_ = std::move(error);
  }
  const Statement& cursor_;
  std::optional<std::string> error_;
};

// Native rows: progress every 1,000 rows and at the total.
class NativeProgress {
 public:
  NativeProgress(std::uint64_t total, const LogCsvProgress& sink) : total_(total), sink_(sink) {}
  void row_taken() {
    // Stays at the largest value instead of wrapping round to 0.
    if (count_ != std::numeric_limits<std::uint64_t>::max()) ++count_;
    // With a total of 2,500 the sink is called at 1,000, 2,000 and 2,500. With a total of 2,000
    // the last row meets both conditions but causes one call. An empty sink is skipped.
    if (sink_ && (count_ % 1000 == 0 || count_ == total_)) {
      sink_(records::make_trend_progress("Writing log CSV", count_, total_));
    }
  }

 private:
  std::uint64_t count_ = 0;
  std::uint64_t total_;
  const LogCsvProgress& sink_;
};

// ---- history records ----

std::string text_of(const nlohmann::json& record, const char* key) {
  // A missing member, a member that is not a string and a record that is not an object all read as
  // empty text, so such a record leaves blank cells instead of stopping the export.
  if (!record.is_object()) return {};
  auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string text_of(const nlohmann::json& record, const char* object, const char* key) {
  if (!record.is_object()) return {};
  auto found = record.find(object);
  // The inner value need not be an object either; the two-argument form checks that itself.
  return found != record.end() ? text_of(*found, key) : std::string();
}

// One data record of the history cursor, or why it cannot be had.
struct HistoryRecord {
  std::optional<nlohmann::json> record;
  std::string error;
};

HistoryRecord read_history_record(const Statement& cursor) {
  // The cursor must stand on a row whose first column holds the record as JSON text.
  if (cursor.column_type(0) != ColumnType::text) {
    return {std::nullopt, "History database: " + column_mismatch(cursor, 0, "TEXT")};
  }
  // The parser throws on malformed text. The exception is turned into a message here, because the
  // row steps carry errors as values.
  try {
    return {nlohmann::json::parse(cursor.column_text(0)), {}};
  } catch (const nlohmann::json::parse_error& e) {
    return {std::nullopt, std::string("History database: ") + e.what()};
  }
}

Fields history_audit_fields(const nlohmann::json& record, bool use_24_hour_time) {
  auto when = format_history_csv_time(text_of(record, "time"), use_24_hour_time);
  // The order follows the audit header: the action comes from changes.ptName, the change from
  // changes.payload, and the next four columns from the source object.
  return {text_of(record, "changes", "ptName"),
          text_of(record, "changes", "payload"),
          text_of(record, "source", "client"),
          text_of(record, "source", "clientAddress"),
          text_of(record, "source", "user"),
          text_of(record, "source", "userRank"),
          std::move(when.time),
          std::move(when.date)};
}

Fields history_notification_fields(const nlohmann::json& record, bool use_24_hour_time) {
  // The flag counts when it is the JSON boolean true; the text "true" does not. The contains test
  // has to come before the bracket access, because on a const object that access is undefined for
  // a missing key.
  const bool restart = record.is_object() && record.contains("restart") &&
                       record["restart"].is_boolean() && record["restart"].get<bool>();
  auto set = format_history_csv_time(text_of(record, restart ? "timestamp" : "raisedAt"),
                                     use_24_hour_time);
  // A record without clearedAt gives an empty text, which comes back as an empty time and an empty
  // date.
  auto reset = format_history_csv_time(text_of(record, "clearedAt"), use_24_hour_time);
  return {text_of(record, "name"),  text_of(record, "description"),
          text_of(record, "level"), "Historical",
          std::move(set.time),      std::move(set.date),
          std::move(reset.time),    std::move(reset.date)};
}

// "MM/DD/YYYY" (one-digit month and day allowed) as "YYYY-MM-DD"; none when it is no date.
std::optional<std::string> us_date_as_iso(std::string_view text) {
  const auto first = text.find('/');
  // Without a first slash the second is set to "not found" too, so one test covers both cases.
  const auto second = first == std::string_view::npos ? first : text.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits, std::size_t min,
                   std::size_t max) -> std::optional<int> {
    // The length limits refuse empty parts and keep the value well inside an int. They also turn
    // away a third slash, which would end up in the year part.
    if (digits.size() < min || digits.size() > max) return std::nullopt;
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  // "3/9/2024" becomes "2024-03-09", while "3/9/24" is refused because the year needs four digits.
  const auto month = number(text.substr(0, first), 1, 2);
  const auto day = number(text.substr(first + 1, second - first - 1), 1, 2);
  const auto year = number(text.substr(second + 1), 4, 4);
  if (!month || !day || !year || !is_valid_date(*year, *month, *day)) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", *year, *month, *day);
}

// Takes the row by value: rows from memory are moved in, while the history writer passes a const
// row that is copied, which leaves the request unchanged.
Fields notification_fields(records::NotificationCsvRow row) {
  return {std::move(row.name),       std::move(row.description), std::move(row.notification_type),
          std::move(row.status),     std::move(row.set_time),    std::move(row.set_date),
          std::move(row.reset_time), std::move(row.reset_date)};
}

// Steps the history cursor once: the fields of its next record, the end, or why not.
template <class ToFields>
RowStep next_history_row(Statement& cursor, std::uint64_t& taken, std::uint64_t total,
                         const HistoryCsvProgress& progress, ToFields to_fields) {
  auto step = cursor.step();
  // A failed step is a fault, since the cursor has no row to offer; a row that was delivered but
  // cannot be parsed is a bad row, further down.
  if (!step) return RowStep::fault("History database: " + step.error().message);
  if (*step == StepResult::done) return RowStep::end();
  auto record = read_history_record(cursor);
  // Counted before the record is examined, so an unreadable one still shows in the progress. The
  // sink is called for each record here, without the thinning of the native writers.
  ++taken;
  if (progress) progress(taken, total);
  if (!record.record) return RowStep::bad_row(std::move(record.error));
  return RowStep::row(to_fields(*record.record));
}

}  // namespace

bool notification_row_selected(const records::NotificationCsvRow& row,
                               const std::vector<std::string>& selected_dates) {
  // The set date decides the day, and the reset date stands in when there is none. A date that
  // cannot be read is not selected, and an empty list of days selects nothing.
  const std::string& date = row.set_date.empty() ? row.reset_date : row.set_date;
  const auto iso = us_date_as_iso(date);
  return iso &&
         std::find(selected_dates.begin(), selected_dates.end(), *iso) != selected_dates.end();
}

Result<std::uint64_t> write_audit_csv_rows(const std::string& target,
                                           std::vector<records::AuditCsvRow> rows,
                                           const std::atomic<bool>& cancel) {
  // `rows` belongs to this call and lives until the shared procedure returns, as the reference
  // kept by the row source requires.
  return write_log_csv(
      target, k_audit_header, cancel, supplied_rows(rows, [](records::AuditCsvRow row) {
        return Fields{std::move(row.action),         std::move(row.change), std::move(row.client),
                      std::move(row.client_address), std::move(row.user),   std::move(row.role),
                      std::move(row.time),           std::move(row.date)};
      }));
}

Result<std::uint64_t> write_notification_csv_rows(const std::string& target,
                                                  std::vector<records::NotificationCsvRow> rows,
                                                  const std::atomic<bool>& cancel) {
  return write_log_csv(target, k_notification_header, cancel,
                       supplied_rows(rows, notification_fields));
}

Result<std::uint64_t> write_audit_csv(const std::string& target, Statement& cursor,
                                      bool use_24_hour_time, std::uint64_t total,
                                      const LogCsvProgress& progress,
                                      const std::atomic<bool>& cancel) {
  NativeProgress counter(total, progress);
  return write_log_csv(target, k_audit_header, cancel, [&, started = false]() mutable {
    // The first step runs the statement (its grouping and sorting): its failure is the start's.
    const bool first = !std::exchange(started, true);
    // The message depends on whether a row step came before, so `started` is kept in the closure
    // and survives from one call to the next.
    auto step = cursor.step();
    if (!step) {
      return RowStep::fault((first ? "Failed to read native audit history: "
                                   : "Failed to decode native audit history: ") +
                            step.error().message);
    }
    if (*step == StepResult::done) return RowStep::end();
    // Columns: ts_ms, user, user_rank, client, client_address, detail.
    ColumnReader columns(cursor);
    // The timestamp is read first and the detail second, so a row with several wrong columns is
    // reported by the earliest in this order, not by the lowest index.
    const std::int64_t ts_ms = columns.integer(0);
    const std::string detail = columns.text(5);
    std::string client = columns.text(3);
    std::string client_address = columns.text(4);
    std::string user = columns.text(1);
    std::string user_rank = columns.text(2);
    // Comes before the error check, so that a row with a wrong column is counted as taken.
    counter.row_taken();
    if (columns.error()) {
      return RowStep::bad_row("Failed to decode native audit CSV row: " + *columns.error());
    }
    auto [action, change] = audit_action_label(detail);
    auto when = format_log_date_time(ts_ms, use_24_hour_time);
    // Cursor order and file order differ: user and rank come before the client columns in the
    // cursor but after them in the CSV.
    return RowStep::row({std::move(action), std::move(change), std::move(client),
                         std::move(client_address), std::move(user), std::move(user_rank),
                         std::move(when.time), std::move(when.date)});
  });
}

Result<std::uint64_t> write_notification_csv(const std::string& target, Statement& cursor,
                                             bool use_24_hour_time, std::uint64_t total,
                                             const LogCsvProgress& progress,
                                             const std::atomic<bool>& cancel) {
  NativeProgress counter(total, progress);
  return write_log_csv(target, k_notification_header, cancel, [&, started = false]() mutable {
    const bool first = !std::exchange(started, true);
    auto step = cursor.step();
    if (!step) {
      return RowStep::fault((first ? "Failed to read notification CSV output: "
                                   : "Failed to decode notification CSV output: ") +
                            step.error().message);
    }
    if (*step == StepResult::done) return RowStep::end();
    // Columns: name, description, level, set_ts_ms, reset_ts_ms.
    ColumnReader columns(cursor);
    const std::int64_t set_ts_ms = columns.integer(3);
    // A null reset time is allowed and leaves both reset columns empty, whereas a null set time
    // makes the row bad.
    const auto reset_ts_ms = columns.optional_integer(4);
    std::string name = columns.text(0);
    std::string description = columns.text(1);
    std::string level = columns.text(2);
    counter.row_taken();
    if (columns.error()) {
      return RowStep::bad_row("Failed to decode notification CSV row: " + *columns.error());
    }
    auto set = format_log_date_time(set_ts_ms, use_24_hour_time);
    auto reset =
        reset_ts_ms ? format_log_date_time(*reset_ts_ms, use_24_hour_time) : LogTimeTexts{};
    // The cursor has no status column, so the fourth field is this fixed text.
    return RowStep::row({std::move(name), std::move(description), std::move(level), "Historical",
                         std::move(set.time), std::move(set.date), std::move(reset.time),
                         std::move(reset.date)});
  });
}

Result<std::uint64_t> write_history_audit_csv(const std::string& target, Statement& cursor,
                                              const records::HistoryExportRequest& request,
                                              std::uint64_t total,
                                              const HistoryCsvProgress& progress,
                                              const std::atomic<bool>& cancel) {
  // Lives outside the closure because the count has to carry on from one step to the next.
  std::uint64_t taken = 0;
  const bool use_24_hour_time = request.use_24_hour_time;
  return write_log_csv(target, k_audit_header, cancel, [&]() {
    return next_history_row(cursor, taken, total, progress, [&](const nlohmann::json& record) {
      return history_audit_fields(record, use_24_hour_time);
    });
  });
}

Result<std::uint64_t> write_history_notification_csv(const std::string& target, Statement& cursor,
                                                     const records::HistoryExportRequest& request,
                                                     std::uint64_t total,
                                                     const HistoryCsvProgress& progress,
                                                     const std::atomic<bool>& cancel) {
  // One count runs across both sources, so the progress ends at `total` when the caller has
  // included the selected additional rows in it.
  std::uint64_t taken = 0;
  std::size_t next_additional = 0;
  const auto& additional = request.additional_notifications;
  return write_log_csv(target, k_notification_header, cancel, [&]() {
    // The notifications the front end holds come first, those of a selected day only.
    while (next_additional < additional.size()) {
      // The index moves on before the filter, so a skipped row is not looked at again. Once the
      // list is used up, later calls go straight to the cursor, which is not stepped before that.
      const auto& row = additional[next_additional++];
      // Rows of other days are passed over without being counted or reported.
      if (!notification_row_selected(row, request.selected_dates)) continue;
      ++taken;
      if (progress) progress(taken, total);
      // The time texts of these rows go out as supplied; the 24-hour setting affects the cursor's
      // records.
      return RowStep::row(notification_fields(row));
    }
    return next_history_row(cursor, taken, total, progress, [&](const nlohmann::json& record) {
      return history_notification_fields(record, request.use_24_hour_time);
    });
  });
}

}  // namespace corvane::trend
