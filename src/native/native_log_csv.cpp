/*
 * Exports one dataset's alarm or audit history to CSV. Audit rows stream from a deduplicating
 * query straight into the CSV writer. Alarm events first pass through a staging table, where each
 * clearing event is matched with an earlier open one, and the resulting occurrences are then read
 * back newest first for the writer. Both kinds begin with a count, which refuses an empty history
 * and supplies the total for progress. The staging file outlives the connections that use it and
 * is removed when the export function returns, whatever the outcome.
 */
#include "native/native_log_csv.hpp"

#include <limits>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/crypto/random.hpp"
#include "core/uuid.hpp"
#include "native/csv_export_progress.hpp"
#include "native/native_log_texts.hpp"
#include "platform/stale_temp_files.hpp"
#include "platform/user_files.hpp"
#include "records/text_trim.hpp"
#include "records/trend/trend_progress.hpp"
#include "trend/row_readers.hpp"

namespace corvane::native {
namespace {

namespace fs = std::filesystem;

// Changes only the bytes A to Z, whatever the locale, so UTF-8 text passes through intact.
// SQLite's built-in lower(), used in the alarm query, folds the same range.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The table names are fixed here, never taken from a request.
constexpr std::string_view k_alarm_table = "alarm_events";
constexpr std::string_view k_audit_table = "audit_events";

// Of events that agree in topic, name, state and time, only the lowest rowid survives; copies that
// differ just in level or detail are dropped as well. For example, " Active" in row 4 and "active"
// in row 9, both at 1000 for one alarm, leave row 4. Rows with a NULL event fail the comparison
// and drop out. The ascending order is essential: pairing must meet a set before its reset, and
// rowid decides between equal times.
constexpr char k_alarm_history[] =
    "SELECT alarm.ts_ms, alarm.event, alarm.level, alarm.alarm_name, alarm.topic, alarm.detail "
    "FROM alarm_events AS alarm "
    "JOIN (SELECT MIN(rowid) AS first_rowid FROM alarm_events "
    "      WHERE ts_ms > 0 AND lower(trim(event)) <> 'unknown' "
    "      GROUP BY trim(topic), trim(alarm_name), lower(trim(event)), ts_ms) AS firsts "
    "  ON alarm.rowid = firsts.first_rowid "
    "ORDER BY alarm.ts_ms ASC, alarm.rowid ASC";

// Here a duplicate must match in all six columns, with NULLs counting as equal in GROUP BY. Newest
// comes first, because these rows go to the writer without staging or another sort.
constexpr char k_audit_history[] =
    "SELECT audit.ts_ms, audit.user, audit.user_rank, audit.client, audit.client_address, "
    "audit.detail "
    "FROM audit_events AS audit "
    "JOIN (SELECT MIN(rowid) AS first_rowid FROM audit_events "
    "      GROUP BY ts_ms, user, user_rank, client, client_address, detail) AS firsts "
    "  ON audit.rowid = firsts.first_rowid "
    "ORDER BY audit.ts_ms DESC, audit.rowid DESC";

// `path` must be declared before `in_use`, which is initialized from it. The destructor body runs
// before the members are destroyed, so the files are removed while `in_use` still exists.
struct StagingFile {
  fs::path path;
  platform::TempFileInUse in_use{path};
  ~StagingFile() { remove_native_database_files(path); }
};

// Reads one text column of the alarm row, naming the column in the failure.
Result<std::string> text_column(const Statement& row, int column, std::string_view prefix) {
  auto text = trend::read_text(row, column);
  if (!text) return Err(std::string(prefix) + text.error().message);
  return std::move(*text);
}

// Pairs the alarm events into occurrences in `staging`; answers nothing or the error.
Status stage_notifications(Database& dataset, Database& staging, std::uint64_t total,
                           const trend::LogCsvProgress& progress, const std::atomic<bool>& cancel) {
  if (auto made = staging.exec("CREATE TABLE notification_csv_rows ("
                               " id INTEGER PRIMARY KEY,"
                               " name TEXT NOT NULL,"
                               " description TEXT NOT NULL,"
                               " level TEXT NOT NULL,"
                               " set_ts_ms INTEGER NOT NULL,"
                               " reset_ts_ms INTEGER)");
      !made)
    return Err("Failed to initialize notification CSV staging: " + made.error().message);
  // One transaction spans all the inserts and updates, sparing a commit per row. An error or
  // cancellation returns without committing.
  auto transaction = Transaction::begin(staging);
  if (!transaction)
    return Err("Failed to start notification CSV staging: " + transaction.error().message);
  auto history = dataset.prepare(k_alarm_history);
  if (!history)
    return Err("Failed to prepare native notification history: " + history.error().message);
  auto insert = staging.prepare(
      "INSERT INTO notification_csv_rows (name, description, level, set_ts_ms, reset_ts_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return Err("Failed to prepare notification CSV row: " + insert.error().message);
  auto update = staging.prepare("UPDATE notification_csv_rows SET reset_ts_ms = ?1 WHERE id = ?2");
  if (!update)
    return Err("Failed to prepare notification interval update: " + update.error().message);

  // For each alarm, the staged row ids of occurrences not yet cleared, oldest first. A clear takes
  // the last one. Sets at 1000 and 2000 become rows 1 and 2; a clear at 3000 then closes row 2,
  // and one at 4000 closes row 1.
  std::unordered_map<std::string, std::vector<std::int64_t>> open;
  std::uint64_t processed = 0;
  for (bool first = true;; first = false) {
    // The first step runs the statement (its grouping and sorting): its failure is the start's.
    auto step = history->step();
    if (!step) {
      return Err((first ? "Failed to read native notification history: "
                        : "Failed to decode native notification history: ") +
                 step.error().message);
    }
    if (*step == StepResult::done) break;
    if (cancel.load()) return Err(std::string(k_export_canceled));
    auto ts_ms = trend::read_integer(*history, 0);
    if (!ts_ms) return Err("Failed to decode notification timestamp: " + ts_ms.error().message);
    auto event = text_column(*history, 1, "Failed to decode notification state: ");
    if (!event) return Err(event.error());
    auto level = text_column(*history, 2, "Failed to decode notification type: ");
    if (!level) return Err(level.error());
    auto alarm_name = text_column(*history, 3, "Failed to decode notification name: ");
    if (!alarm_name) return Err(alarm_name.error());
    auto topic = text_column(*history, 4, "Failed to decode notification topic: ");
    if (!topic) return Err(topic.error());
    auto detail = text_column(*history, 5, "Failed to decode notification description: ");
    if (!detail) return Err(detail.error());

    const std::string state = ascii_lower(records::trim_white_space(*event));
    std::string name(records::trim_white_space(*alarm_name));
    // Filled in before the key is built, so unnamed events on one topic pair with each other.
    if (name.empty()) name = "Alarm";
    // The separator keeps topic "ab" with name "c" apart from topic "a" with name "bc".
    const std::string key = std::string(records::trim_white_space(*topic)) + '\x01' + name;
    const bool cleared = state == "cleared";
    auto stack = open.find(key);
    // Any state other than "cleared" opens a new occurrence. A clear with nothing left to close
    // goes to the other branch and is stored as its own row.
    if (cleared && stack != open.end() && !stack->second.empty()) {
      const std::int64_t id = stack->second.back();
      stack->second.pop_back();
      update->reset();
      // In this chain each step runs only if the one before succeeded, so `bound` ends up holding
      // the first failure.
      SqliteResult<> bound = update->bind_int64(1, *ts_ms);
      if (bound) bound = update->bind_int64(2, id);
      if (bound) bound = update->run();
      if (!bound) return Err("Failed to close notification interval: " + bound.error().message);
    } else {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      insert->reset();
      SqliteResult<> bound = insert->bind_text(1, name);
      if (bound) bound = insert->bind_text(2, records::trim_white_space(*detail));
      if (bound) bound = insert->bind_text(3, notification_type_label(*level));
      if (bound) bound = insert->bind_int64(4, *ts_ms);
      // An unmatched clear at 5000 gets 5000 as both set and reset time. A set is bound to NULL
      // explicitly, since SQLite keeps old bindings across a reset and an earlier clear's time
      // could otherwise remain.
      if (bound) bound = cleared ? insert->bind_int64(5, *ts_ms) : insert->bind_null(5);
      if (bound) bound = insert->run();
      if (!bound) return Err("Failed to stage notification CSV row: " + bound.error().message);
      // Read directly after the insert, before another one replaces it. `id` is an INTEGER PRIMARY
      // KEY and so equals the rowid, which the later update looks up.
      if (!cleared) open[key].push_back(staging.last_insert_rowid());
    }
    // Stops at the maximum instead of wrapping to 0.
    if (processed != std::numeric_limits<std::uint64_t>::max()) ++processed;
    if (processed % 1000 == 0)
      report_progress(progress, "Preparing notification rows", processed, total);
  }
  if (auto committed = transaction->commit(); !committed)
    return Err("Failed to finish notification CSV staging: " + committed.error().message);
  // `total` counts the raw events, while the loop sees only those left after filtering and
  // deduplication. With 5 events and 1 duplicate it ends at 4, so this report brings the progress
  // to the full total.
  report_progress(progress, "Preparing notification rows", total, total);
  return {};
}

Result<std::uint64_t> export_alarms(Database& dataset, Database& staging,
                                    const NativeLogCsvRequest& request,
                                    const trend::LogCsvProgress& progress,
                                    const std::atomic<bool>& cancel) {
  auto history_count = count_native_history(dataset, k_alarm_table, "alarm");
  if (!history_count) return Err(history_count.error());
  const auto n = static_cast<std::uint64_t>(*history_count);
  if (auto staged = stage_notifications(dataset, staging, n, progress, cancel); !staged)
    return Err(staged.error());
  auto staged_rows = count_notification_rows(staging);
  if (!staged_rows)
    return Err("Failed to count notification CSV rows: " + staged_rows.error().message);
  // Taken from the staged rows and not from `n`, because pairing shrinks the number: two sets and
  // one clear are 3 events but 2 rows. A negative count becomes 0 before the unsigned cast.
  const std::uint64_t total = *staged_rows < 0 ? 0 : static_cast<std::uint64_t>(*staged_rows);
  auto output = staging.prepare(
      "SELECT name, description, level, set_ts_ms, reset_ts_ms FROM notification_csv_rows "
      "ORDER BY set_ts_ms DESC, id DESC");
  if (!output) return Err("Failed to prepare notification CSV output: " + output.error().message);
  return trend::write_notification_csv(request.output_path.string(), *output,
                                       request.use_24_hour_time, total, progress, cancel);
}

Result<std::uint64_t> export_audits(Database& dataset, const NativeLogCsvRequest& request,
                                    const trend::LogCsvProgress& progress,
                                    const std::atomic<bool>& cancel) {
  // The total includes duplicates that the query drops, so the rows written can be fewer.
  auto history_count = count_native_history(dataset, k_audit_table, "audit");
  if (!history_count) return Err(history_count.error());
  auto history = dataset.prepare(k_audit_history);
  if (!history) return Err("Failed to prepare native audit history: " + history.error().message);
  return trend::write_audit_csv(request.output_path.string(), *history, request.use_24_hour_time,
                                static_cast<std::uint64_t>(*history_count), progress, cancel);
}

}  // namespace

// The table name is spliced into the SQL because SQLite can't bind identifiers, so callers must
// pass only the fixed names above.
Result<std::int64_t> count_native_history(Database& dataset, std::string_view table,
                                          std::string_view kind) {
  const std::string failed = "Failed to count native " + std::string(kind) + " history: ";
  auto statement = dataset.prepare("SELECT COUNT(*) FROM " + std::string(table));
  if (!statement) return Err(failed + statement.error().message);
  auto count = trend::query_single_row(
      *statement, {}, [](const Statement& row) { return trend::read_integer(row, 0); });
  if (!count) return Err(failed + count.error().message);
  // The outer layer holds a query failure, the inner one a missing row. A count of 0 is an error
  // as well, which stops both exports before they reach a CSV writer.
  if (!*count || **count <= 0)
    return Err("This native dataset does not contain " + std::string(kind) + " history");
  return **count;
}

SqliteResult<std::int64_t> count_notification_rows(Database& staging) {
  auto statement = staging.prepare("SELECT COUNT(*) FROM notification_csv_rows");
  if (!statement) return Err(statement.error());
  auto step = statement->step();
  if (!step) return Err(step.error());
  if (*step == StepResult::done) return Err(SqliteError{1, "the count answered no row"});
  return statement->column_int64(0);
}

Result<std::uint64_t> write_native_log_csv(const NativeDatasetRegistry& registry,
                                           const NativeLogCsvRequest& request,
                                           const trend::LogCsvProgress& progress,
                                           const std::atomic<bool>& cancel) {
  // Refused before the staging database is made beside it.
  if (platform::holds_other_than_regular_file(request.output_path))
    return Err(std::string("Choose a valid CSV output path"));
  fs::path folder = request.output_path.parent_path();
  // A bare file name has no parent path; its staging file then goes into the current directory.
  if (folder.empty()) folder = ".";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Err("Failed to create native log export directory: " + error.message());

  std::string digits = new_uuid_v4();
  std::erase(digits, '-');
  // Created ahead of the leftover sweep, which uses the same name prefix, so this run's `in_use`
  // member already exists when the sweep starts. Being declared outside the block below, it is
  // also destroyed after both connections, even on an early return.
  const StagingFile staging_file{folder / (".corvane-native-log-" + digits + ".sqlite")};
  remove_leftover_staging_files(folder, ".corvane-native-log-");
  auto key = crypto::random_secret(32);
  if (!key) return Err(key.error());

  // The empty error is only a starting value: each branch below either assigns `rows` or returns.
  // It sits outside the block so the result survives the closing of the databases.
  Result<std::uint64_t> rows = Err(std::string());
  {
    auto dataset = open_registered_dataset(registry, request.bundle_id);
    if (!dataset) return Err(dataset.error());
    auto staging = open_native_database(staging_file.path, *key);
    if (!staging) return Err(staging.error());
    // Catches a cancellation that came in while the databases were being opened, before any
    // history is counted.
    if (cancel.load()) return Err(std::string(k_export_canceled));
    if (request.kind == "alarm") {
      rows = export_alarms(*dataset, *staging, request, progress, cancel);
    } else if (request.kind == "audit") {
      rows = export_audits(*dataset, request, progress, cancel);
    } else {
      return Err(std::string("Native log export kind must be alarm or audit"));
    }
  }  // both connections close before the staging file goes
  if (!rows) return Err(rows.error());
  // Reached only on success, after the writer has finished and both connections are closed.
  report_progress(progress, "Complete", 1, 1);
  return *rows;
}

}  // namespace corvane::native
