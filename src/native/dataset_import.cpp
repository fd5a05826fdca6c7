/*
 * Imports a native package by building a complete encrypted database under a partial name, then
 * publishing it by rename and entering it in the registry. The registry is consulted first: the
 * same package under the same id is answered at once, and a different one is refused. Topics, log
 * events and files are stored in a single transaction, after which the database is verified and
 * its connection closed. ChunkTotals gathers the time range and counts along the way, and these
 * become the summary and the registry row. The registry row is written last, so it never names a
 * database that has not been filled and verified.
 */
#include "native/dataset_import.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "records/record.hpp"
#include "trend/chunk_decoder.hpp"
#include "trend/row_readers.hpp"

namespace corvane::native {
namespace {

namespace fs = std::filesystem;

bool ends_with(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// Stops at the largest value instead of wrapping: max - 1 plus 5 gives max, not 3.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// SQLite integers are signed 64-bit, so a larger count is stored as the signed maximum rather than
// turning negative.
std::int64_t as_integer(std::uint64_t count) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
}

SqliteResult<> bind_optional_text(Statement& statement, int index,
                                  const std::optional<std::string>& value) {
  return value ? statement.bind_text(index, *value) : statement.bind_null(index);
}

SqliteResult<> bind_optional_integer(Statement& statement, int index,
                                     const std::optional<std::int64_t>& value) {
  return value ? statement.bind_int64(index, *value) : statement.bind_null(index);
}

// Binds `bind(statement)` and runs; prepares once per call of the import step.
template <class Bind>
SqliteResult<> run_bound(Statement& statement, Bind&& bind) {
  // SQLite refuses to bind to a statement that has been stepped and not reset. A reset keeps the
  // old bindings, so each callback has to bind all its parameters, with NULL for an absent value;
  // otherwise the previous row's value would be stored again.
  statement.reset();
  if (auto bound = bind(statement); !bound) return bound;
  return statement.run();
}

// The third possibility, another package under the same id, is not a state: check_registered
// returns it as an error.
enum class RegisteredState { absent, same_package };

// The registry's view of the bundle before anything is written.
Result<RegisteredState> check_registered(const NativeDatasetRegistry& registry,
                                         const NativePackageContents& package) {
  auto db = open_registry_connection(registry);
  if (!db) return Err(db.error());
  auto statement = db->prepare("SELECT manifest_sha256 FROM datasets WHERE bundle_id = ?1");
  if (!statement)
    return Err("Failed to check native dataset registry: " + statement.error().message);
  const SqlValue id{package.manifest.bundle_id};
  auto digest = trend::query_single_row(
      *statement, {&id, 1}, [](const Statement& row) { return trend::read_text(row, 0); });
  if (!digest) return Err("Failed to check native dataset registry: " + digest.error().message);
  // The outer Result reports a database failure, while the empty optional inside it means the
  // query found no row.
  if (!*digest) return RegisteredState::absent;
  if (**digest != package.manifest_sha256)
    return Err(std::string("A different package already uses this native bundle ID"));
  return RegisteredState::same_package;
}

// What one import adds up. The range stays empty when no chunk holds a point, and both of its ends
// are then stored as NULL.
struct ChunkTotals {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::uint64_t records = 0;
  NativeLogCounts logs;
};

// Joins the manifest's topics with the viewer's records by topic id. A manifest topic without a
// viewer record fails the import; a viewer record without a manifest topic is not stored, though
// its name still counts in name_count.
Status store_topics(Database& db, const NativePackageContents& package) {
  const auto& viewer_topics = package.records.topics;
  const auto index = index_viewer_topics(viewer_topics);
  std::unordered_map<std::string, std::size_t> name_count;
  for (const auto& topic : viewer_topics) ++name_count[topic.viewer_name];
  auto insert = db.prepare(
      "INSERT INTO topics (topic_id, alias, mqtt_topic, original_name, graph_label, unit, "
      "value_type, category, decimals) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!insert) return Err("Failed to store native topic metadata: " + insert.error().message);
  for (const auto& topic : package.manifest.topics) {
    const auto found = index.find(topic.topic_id);
    if (found == index.end()) return Err(std::string("Native topic mapping is incomplete"));
    const auto& viewer = *found->second;
    // A name used once is the label as it stands. If two topics are called "Pressure" with
    // manifest aliases T1 and T2, they become "Pressure [T1]" and "Pressure [T2]". A label that
    // still collides is stopped by the UNIQUE constraint and fails the import.
    const std::string label = name_count[viewer.viewer_name] == 1
                                  ? viewer.viewer_name
                                  : viewer.viewer_name + " [" + topic.alias + "]";
    auto stored = run_bound(*insert, [&](Statement& s) -> SqliteResult<> {
      // Each bind runs only if the one before it succeeded, so the first failure is the one
      // returned. The manifest's alias goes into the alias column and the viewer's alias into
      // mqtt_topic.
      SqliteResult<> bound = s.bind_int64(1, topic.topic_id);
      if (bound) bound = s.bind_text(2, topic.alias);
      if (bound) bound = s.bind_text(3, viewer.alias);
      if (bound) bound = s.bind_text(4, viewer.viewer_name);
      if (bound) bound = s.bind_text(5, label);
      if (bound) bound = bind_optional_text(s, 6, viewer.unit);
      if (bound) bound = s.bind_text(7, viewer.value_type);
      if (bound) bound = bind_optional_text(s, 8, viewer.category);
      if (bound) bound = viewer.decimals ? s.bind_int64(9, *viewer.decimals) : s.bind_null(9);
      return bound;
    });
    if (!stored) return Err("Failed to store native topic metadata: " + stored.error().message);
  }
  return {};
}

// Reads the package one file at a time, so a single file's bytes are held here at once. The
// inventory row goes in before the chunk row because chunks.path refers to it, and the chunk's
// topic must already have been stored by store_topics. Any failure ends the loop and leaves the
// undoing to the caller's transaction.
Status store_files(Database& db, const NativePackageContents& package, ChunkTotals& totals) {
  auto inventory = db.prepare(
      "INSERT INTO inventory (path, source_path, size_bytes, sha256) VALUES (?1, ?2, ?3, ?4)");
  if (!inventory) return Err("Failed to store native file inventory: " + inventory.error().message);
  auto chunk_insert = db.prepare(
      "INSERT INTO chunks (path, source_path, topic_id, start_epoch_ms, end_epoch_ms, "
      "record_count, sha256, contents) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!chunk_insert)
    return Err("Failed to store native trend chunk: " + chunk_insert.error().message);
  for (const auto& file : package.manifest.files) {
    // Calling an empty std::function would throw, so a package without a reader becomes an
    // ordinary error. A package that lists no files does not get this far.
    if (!package.read_file) return Err(std::string("The package's files cannot be read"));
    auto bytes = package.read_file(file);
    if (!bytes) return Err(bytes.error());
    auto listed = run_bound(*inventory, [&](Statement& s) -> SqliteResult<> {
      SqliteResult<> bound = s.bind_text(1, file.path);
      if (bound) bound = s.bind_text(2, file.source_path);
      if (bound) bound = s.bind_int64(3, as_integer(file.size_bytes));
      if (bound) bound = s.bind_text(4, file.sha256);
      return bound;
    });
    if (!listed) return Err("Failed to store native file inventory: " + listed.error().message);
    // Other files are recorded in the inventory alone; their contents are not stored here.
    if (!is_chunk_file(file.source_path)) continue;
    // Decoding supplies the topic id, the time range and the point count, and rejects a chunk that
    // cannot be read. What gets stored below is the undecoded bytes, so a compressed chunk stays
    // compressed.
    auto chunk = trend::decode_qdrm_chunk(file.source_path, *bytes);
    if (!chunk) return Err("Failed to decode native trend chunk: " + chunk.error().message);
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    // An empty chunk is still stored, with a NULL range and a count of 0, and leaves the totals
    // untouched. The first and last points are taken as the range, which depends on the points
    // being in time order. Chunks covering 100 to 200 and 50 to 150 give a total range of 50 to
    // 200.
    if (!chunk->points.empty()) {
      start = chunk->points.front().timestamp_ms;
      end = chunk->points.back().timestamp_ms;
      totals.start = totals.start ? std::min(*totals.start, *start) : *start;
      totals.end = totals.end ? std::max(*totals.end, *end) : *end;
      totals.records = saturating_add(totals.records, chunk->points.size());
    }
    auto stored = run_bound(*chunk_insert, [&](Statement& s) -> SqliteResult<> {
      SqliteResult<> bound = s.bind_text(1, file.path);
      if (bound) bound = s.bind_text(2, file.source_path);
      if (bound) bound = s.bind_int64(3, chunk->topic_id);
      if (bound) bound = bind_optional_integer(s, 4, start);
      if (bound) bound = bind_optional_integer(s, 5, end);
      if (bound) bound = s.bind_int64(6, static_cast<std::int64_t>(chunk->points.size()));
      if (bound) bound = s.bind_text(7, file.sha256);
      if (bound) bound = s.bind_blob(8, *bytes);
      return bound;
    });
    if (!stored) return Err("Failed to store native trend chunk: " + stored.error().message);
  }
  return {};
}

// Steps 7 to 14 of a fresh import on the open partial database.
Result<ChunkTotals> fill_dataset(Database& db, const NativePackageContents& package) {
  // The schema is created before the transaction begins, so a rollback does not remove it. On
  // failure the caller deletes the whole partial file.
  if (auto made = db.exec(k_dataset_schema); !made)
    return Err("Failed to initialize native dataset schema: " + made.error().message);
  ChunkTotals totals;
  {
    // One transaction covers all the inserts, so with synchronous FULL the cost of syncing to disk
    // is paid at the commit and not for each row. An early return drops the transaction without
    // committing it.
    auto transaction = Transaction::begin(db);
    if (!transaction)
      return Err("Failed to start native import transaction: " + transaction.error().message);
    const std::string manifest = records::to_compact(package.manifest);
    auto metadata = db.prepare("INSERT INTO metadata (key, value) VALUES ('public_manifest', ?1)");
    // A failed prepare is carried in the same result as a failed bind or run, so one check below
    // reports all three.
    SqliteResult<> stored =
        metadata ? metadata->bind_text(1, manifest) : SqliteResult<>(Err(metadata.error()));
    if (stored) stored = metadata->run();
    if (!stored) return Err("Failed to store native package metadata: " + stored.error().message);
    // Topics come before files because each chunk row refers to its topic. The log event tables
    // have no references, so their place in the order is free.
    if (auto topics = store_topics(db, package); !topics) return Err(topics.error());
    auto logs = store_native_log_events(db, package.records);
    if (!logs) return Err(logs.error());
    totals.logs = *logs;
    if (auto files = store_files(db, package, totals); !files) return Err(files.error());
    if (auto committed = transaction->commit(); !committed)
      return Err("Failed to commit native dataset: " + committed.error().message);
  }
  // Runs after the commit, so it examines the data as stored, and before the rename, so a database
  // that fails is not published.
  if (auto verified = verify_native_dataset(db); !verified) return Err(verified.error());
  return totals;
}

// Adds the registry row that makes the dataset known. It uses a connection of its own, because the
// registry is a separate file under a different key; the row and the dataset file therefore cannot
// share a transaction, and the caller undoes the publication if this fails.
Status register_native_dataset(const NativeDatasetRegistry& registry,
                               const NativePackageContents& package,
                               const NativeImportSummary& summary) {
  auto db = open_registry_connection(registry);
  if (!db) return Err(db.error());
  // Counted with the same test store_files uses, so the number equals the chunk rows it stored.
  const auto chunk_count =
      std::count_if(package.manifest.files.begin(), package.manifest.files.end(),
                    [](const auto& file) { return is_chunk_file(file.source_path); });
  auto insert = db->prepare(
      "INSERT INTO datasets (bundle_id, manifest_sha256, source_alias, created_at, "
      "format_version, start_epoch_ms, end_epoch_ms, topic_count, chunk_count, alarm_count, "
      "audit_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!insert) return Err("Failed to register native dataset: " + insert.error().message);
  const auto& manifest = package.manifest;
  auto stored = run_bound(*insert, [&](Statement& s) -> SqliteResult<> {
    SqliteResult<> bound = s.bind_text(1, manifest.bundle_id);
    if (bound) bound = s.bind_text(2, package.manifest_sha256);
    if (bound) bound = s.bind_text(3, manifest.source_alias);
    if (bound) bound = s.bind_text(4, manifest.created_at);
    if (bound) bound = s.bind_int64(5, manifest.version);
    if (bound) bound = bind_optional_integer(s, 6, summary.start_epoch_ms);
    if (bound) bound = bind_optional_integer(s, 7, summary.end_epoch_ms);
    if (bound) bound = s.bind_int64(8, as_integer(summary.topic_count));
    if (bound) bound = s.bind_int64(9, chunk_count);
    if (bound) bound = s.bind_int64(10, as_integer(summary.alarm_count));
    if (bound) bound = s.bind_int64(11, as_integer(summary.audit_count));
    return bound;
  });
  if (!stored) return Err("Failed to register native dataset: " + stored.error().message);
  return {};
}

}  // namespace

// The match is on the exact ending and is case-sensitive: "a.bin.gz" is a chunk, while "a.gz" and
// "a.BIN" are not.
bool is_chunk_file(std::string_view source_path) {
  return ends_with(source_path, ".bin") || ends_with(source_path, ".bin.gz") ||
         ends_with(source_path, ".bin.zst");
}

// The pointers lead into the caller's vector, which must outlive the index and not be changed
// meanwhile. If an id occurs twice, the later topic wins.
std::unordered_map<std::uint16_t, const records::NativeViewerTopic*> index_viewer_topics(
    const std::vector<records::NativeViewerTopic>& topics) {
  std::unordered_map<std::uint16_t, const records::NativeViewerTopic*> index;
  for (const auto& topic : topics) index[topic.topic_id] = &topic;
  return index;
}

Status verify_native_dataset(Database& connection) {
  auto check = connection.pragma("quick_check");
  if (!check) return Err("Failed to verify native dataset: " + check.error().message);
  // SQLite reports a sound file with the single text "ok". A missing answer becomes an empty
  // string and so counts as a failure.
  const std::string answer = check->value_or("");
  if (answer != "ok") return Err("Native dataset integrity check failed: " + answer);
  // Looks for rows whose reference has no target, whether or not enforcement was on when they were
  // written. One such row is enough to fail, hence the LIMIT.
  auto relations = connection.prepare("SELECT 1 FROM pragma_foreign_key_check LIMIT 1");
  if (!relations)
    return Err("Failed to verify native dataset relationships: " + relations.error().message);
  auto step = relations->step();
  if (!step) return Err("Failed to verify native dataset relationships: " + step.error().message);
  if (*step == StepResult::row) return Err(std::string("Native dataset relationship check failed"));
  return {};
}

// Runs the import from the registry check to the registry row. Until the rename, work happens on
// the partial file, so a failed fill leaves nothing under the published name.
Result<NativeImportSummary> import_native_dataset(const NativeDatasetRegistry& registry,
                                                  const NativePackageContents& package) {
  const std::string& bundle_id = package.manifest.bundle_id;
  if (!is_valid_bundle_id(bundle_id)) return Err(std::string(k_invalid_bundle_id));
  const fs::path final_path = dataset_path(registry, bundle_id);
  // Bundle "abc" is built as "abc.partial.sqlite" beside "abc.sqlite". Being in the same folder,
  // the two can be swapped by a plain rename.
  const fs::path partial = dataset_path(registry, bundle_id, ".partial.sqlite");

  NativeImportSummary summary;
  summary.bundle_id = bundle_id;
  // These counts come straight from the package so that the already-imported answer has them too.
  // That answer leaves the time range and record count at their defaults, since nothing is decoded
  // for it.
  summary.topic_count = package.manifest.topics.size();
  summary.alarm_count = package.records.alarms.size();
  summary.audit_count = package.records.audits.size();

  auto registered = check_registered(registry, package);
  if (!registered) return Err(registered.error());
  std::error_code error;
  if (*registered == RegisteredState::same_package) {
    // A repeated import checks that the file is there but does not open or verify it.
    if (!fs::is_regular_file(final_path, error))
      return Err(std::string("Native dataset registry points to a missing database"));
    summary.already_imported = true;
    return summary;
  }
  // Looks at the entry itself without following a link, so even a dangling link counts as present.
  // A file the registry does not know is left in place, where the rename below could have replaced
  // it.
  if (fs::symlink_status(final_path, error).type() != fs::file_type::not_found && !error)
    return Err(std::string("Native dataset database exists without a registry entry"));
  // Clears what an interrupted import left behind; the schema batch would fail on a file that
  // already holds its tables.
  remove_native_database_files(partial);

  // Declared outside the block so that the outcome survives the connection. The empty error is a
  // placeholder, overwritten before it is read.
  Result<ChunkTotals> totals = Err(std::string());
  {
    const auto key = hmac_sha256(registry.master_key, NativeKeyPurpose::dataset, bundle_id);
    auto db = open_native_database(partial, key);
    if (!db) {
      remove_native_database_files(partial);
      return Err(db.error());
    }
    totals = fill_dataset(*db, package);
  }  // the connection closes (rolling back what was not committed) and the key is wiped
  if (!totals) {
    // Runs after the block has closed the connection, so no open handle holds the file and its
    // journal.
    remove_native_database_files(partial);
    return Err(totals.error());
  }
  summary.start_epoch_ms = totals->start;
  summary.end_epoch_ms = totals->end;
  summary.record_count = totals->records;
  // Replaces the counts taken from the package with the numbers store_native_log_events returned.
  summary.alarm_count = totals->logs.alarms;
  summary.audit_count = totals->logs.audits;

  // The database is committed, verified and closed by now, so the published name appears with its
  // full contents.
  fs::rename(partial, final_path, error);
  if (error) return Err("Failed to publish native dataset database: " + error.message());
  if (auto stored = register_native_dataset(registry, package, summary); !stored) {
    // Takes the publication back. If the file stayed without its row, the next import of this
    // bundle would stop at the check for a database without a registry entry.
    fs::remove(final_path, error);
    return Err(stored.error());
  }
  return summary;
}

}  // namespace corvane::native
