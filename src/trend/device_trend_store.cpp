/*
 * Keeps the SQLite file that caches one unit's trend rollup together with the fingerprints of the
 * chunks imported into it. Each store operation opens its own configured connection and turns
 * database errors into prefixed texts. Claiming a store for a device checks whose chunks it holds
 * and, where needed, deletes the file and builds an empty schema. The bucket width comes from the
 * stored meta row if there is one, otherwise from the span asked for.
 */
#include "trend/device_trend_store.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

#include "records/text_trim.hpp"
#include "trend/row_readers.hpp"

namespace corvane::trend {
namespace {

// These settings belong to the connection, not the file, so every open has to apply them again.
// With the rollback journal in memory a failed transaction can still be rolled back, but a crash
// in the middle of a write can leave the file damaged, which is acceptable only because the store
// can be refilled.
constexpr char k_configure_sql[] =
    "PRAGMA journal_mode=MEMORY;"
    "PRAGMA synchronous=OFF;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA cache_size=-32768;"
    "PRAGMA mmap_size=0;";

// trend_events belongs to an older layout and is only ever dropped. One transaction, so
// that a file in which a drop meets damage is left as it was, to be set aside whole.
constexpr char k_schema_sql[] =
    "BEGIN;"
    "DROP TABLE IF EXISTS trend_events;"
    "DROP TABLE IF EXISTS trend_rollup;"
    "DROP TABLE IF EXISTS topic_catalog;"
    "DROP TABLE IF EXISTS rollup_meta;"
    "DROP TABLE IF EXISTS imported_trend_chunks;"
    "CREATE TABLE trend_rollup ("
    " topic_id INTEGER NOT NULL,"
    " bucket INTEGER NOT NULL,"
    " min_timestamp_ms INTEGER NOT NULL,"
    " min_value REAL NOT NULL,"
    " max_timestamp_ms INTEGER NOT NULL,"
    " max_value REAL NOT NULL,"
    " PRIMARY KEY (topic_id, bucket)"
    ") WITHOUT ROWID;"
    "CREATE TABLE topic_catalog ("
    " topic_id INTEGER PRIMARY KEY,"
    " topic_name TEXT NOT NULL"
    ");"
    "CREATE TABLE rollup_meta ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " bucket_ms INTEGER NOT NULL"
    ");"
    "CREATE TABLE imported_trend_chunks ("
    " device_id TEXT NOT NULL,"
    " chunk_path TEXT NOT NULL,"
    " topic_id INTEGER NOT NULL,"
    " start_epoch_ms INTEGER NOT NULL,"
    " end_epoch_ms INTEGER NOT NULL,"
    " size_bytes INTEGER NOT NULL,"
    " sha256 TEXT,"
    " local_path TEXT NOT NULL,"
    " PRIMARY KEY (device_id, chunk_path)"
    ");"
    "COMMIT;";

constexpr char k_cache_error[] = "Failed to read imported chunk cache: ";

Status create_schema(Database& db) {
  if (auto done = db.exec(k_schema_sql); !done) {
    // A statement failing after BEGIN leaves the transaction open, and rolling back restores the
    // tables already dropped. If BEGIN itself failed, autocommit is still on and there is nothing
    // to undo. The rollback's own result is ignored, so the caller sees the first error.
    if (!db.autocommit()) (void)db.exec("ROLLBACK;");
    return Err("Failed to initialize device trend schema: " + done.error().message);
  }
  return {};
}

}  // namespace

bool fingerprints_match(const ChunkFingerprint& stored, const ChunkFingerprint& fresh) {
  // Sizes decide as soon as either digest is absent: 4096 bytes against 4096 bytes match if only
  // one side has a SHA-256. With both present, differing digests mean no match even at equal size.
  if (stored.sha256 && fresh.sha256) return *stored.sha256 == *fresh.sha256;
  return stored.size_bytes == fresh.size_bytes;
}

Result<Database> open_device_store_connection(const std::filesystem::path& path) {
  // Opened without SQLite's own connection mutex, so a connection must not be used by two threads
  // at once.
  auto db = Database::open(
      path, OpenOptions{.mode = OpenMode::read_write_create, .uri = true, .no_mutex = true});
  if (!db) return Err("Failed to open device trend store: " + db.error().message);
  if (auto timeout = db->set_busy_timeout(std::chrono::milliseconds(5000)); !timeout) {
    return Err("Failed to open device trend store: " + timeout.error().message);
  }
  if (auto configured = db->exec(k_configure_sql); !configured) {
    return Err("Failed to configure device trend store: " + configured.error().message);
  }
  return std::move(*db);
}

// Works inside an existing file, unlike the reset, which deletes the file first.
Result<DeviceTrendStore> init_device_trend_schema(const std::filesystem::path& path) {
  auto db = open_device_store_connection(path);
  if (!db) return Err(std::move(db).error());
  if (auto created = create_schema(*db); !created) return Err(created.error());
  return DeviceTrendStore{path};
}

Status reset_device_trend_store(const DeviceTrendStore& store) {
  std::error_code ec;
  // A missing file is not an error: remove then returns false and leaves the error code clear.
  // Connections to the store should be closed before this point, or they would go on using the
  // deleted file or, on some platforms, block the deletion.
  if (std::filesystem::remove(store.path, ec); ec) {
    return Err("Failed to delete device trend store: " + ec.message());
  }
  auto db = open_device_store_connection(store.path);
  if (!db) return Err(std::move(db).error());
  return create_schema(*db);
}

Result<ChunkCache> read_chunk_cache(const DeviceTrendStore& store, std::string_view device_id) {
  auto db = open_device_store_connection(store.path);
  if (!db) return Err(std::move(db).error());
  auto query = db->prepare(
      "SELECT size_bytes, sha256, chunk_path FROM imported_trend_chunks WHERE device_id = ?1");
  if (!query) return Err(k_cache_error + query.error().message);
  const SqlValue parameters[] = {std::string(device_id)};
  if (auto bound = bind_parameters(*query, parameters); !bound)
    return Err(k_cache_error + bound.error().message);
  using Entry = std::pair<std::string, ChunkFingerprint>;
  // The column order matters: the fingerprint reader takes columns 0 and 1, so the path has to
  // come third in the SELECT.
  auto rows = read_all_rows(*query, [](const Statement& row) -> StoreResult<Entry> {
    auto fingerprint = chunk_fingerprint_from_row(row);
    if (!fingerprint) return Err(std::move(fingerprint).error());
    auto path = read_text(row, 2);
    if (!path) return Err(std::move(path).error());
    return Entry{std::move(*path), std::move(*fingerprint)};
  });
  if (!rows) return Err(k_cache_error + rows.error().message);
  ChunkCache cache;
  // The table's primary key covers device and path, so within one device no path occurs twice and
  // no entry is overwritten.
  for (auto& [path, fingerprint] : *rows)
    cache.insert_or_assign(std::move(path), std::move(fingerprint));
  return cache;
}

std::int64_t rollup_bucket_for_span(std::int64_t start_ms, std::int64_t end_ms) {
  // Unsigned, so that spans across the whole 64-bit range cannot overflow.
  const std::uint64_t span =
      end_ms > start_ms ? static_cast<std::uint64_t>(end_ms) - static_cast<std::uint64_t>(start_ms)
                        : 0;
  // Rounds up without adding to the span first, which could wrap. A span of 60,000,000 ms gives
  // 10,000 ms, one more millisecond gives 10,001. An hour would give 600 and is raised to 1000, as
  // is an empty or reversed span.
  const std::uint64_t width = span / 6000 + (span % 6000 != 0 ? 1 : 0);
  return static_cast<std::int64_t>(std::max<std::uint64_t>(width, 1000));
}

Result<std::int64_t> read_rollup_bucket(const DeviceTrendStore& store, std::int64_t start_ms,
                                        std::int64_t end_ms) {
  auto db = open_device_store_connection(store.path);
  if (!db) return Err(std::move(db).error());
  auto bucket = read_rollup_meta(*db);
  if (!bucket) return Err(std::move(bucket).error());
  // A stored width wins whatever span is asked for, because the bucket numbers already in the
  // rollup depend on it.
  return bucket->value_or(rollup_bucket_for_span(start_ms, end_ms));
}

Result<std::optional<std::int64_t>> read_rollup_meta(Database& db) {
  constexpr std::string_view k_error = "Failed to read rollup meta: ";
  auto query = db.prepare("SELECT bucket_ms FROM rollup_meta WHERE id = 1");
  if (!query) return Err(std::string(k_error) + query.error().message);
  // The table's check on id allows one row at most. An empty table, as after a reset, yields an
  // empty optional rather than an error.
  auto bucket =
      query_single_row(*query, {}, [](const Statement& row) { return read_integer(row, 0); });
  if (!bucket) return Err(std::string(k_error) + bucket.error().message);
  return *bucket;
}

namespace {

// The SQL must take the device id as its only parameter and return a single boolean column. SELECT
// EXISTS always yields a row, so the false fallback is just a guard.
Result<bool> chunk_exists(const DeviceTrendStore& store, std::string_view sql,
                          std::string_view device_id) {
  auto db = open_device_store_connection(store.path);
  if (!db) return Err(std::move(db).error());
  auto query = db->prepare(sql);
  if (!query) return Err(k_cache_error + query.error().message);
  const SqlValue parameters[] = {std::string(device_id)};
  auto exists =
      query_single_row(*query, parameters, [](const Statement& row) { return read_bool(row, 0); });
  if (!exists) return Err(k_cache_error + exists.error().message);
  return exists->value_or(false);
}

}  // namespace

Result<bool> other_device_chunk_check(const DeviceTrendStore& store, std::string_view device_id) {
  return chunk_exists(
      store, "SELECT EXISTS(SELECT 1 FROM imported_trend_chunks WHERE device_id != ?1)", device_id);
}

Result<bool> device_chunks_exist(const DeviceTrendStore& store, std::string_view device_id) {
  return chunk_exists(
      store, "SELECT EXISTS(SELECT 1 FROM imported_trend_chunks WHERE device_id = ?1)", device_id);
}

// Ids made up only of white space all share the key "server", while " A1 " and "A1" both become
// "A1".
std::string device_store_key(std::string_view device_id) {
  std::string key(records::trim_white_space(device_id));
  return key.empty() ? std::string("server") : key;
}

Status claim_device_store(const DeviceTrendStore& store, std::string_view device_key) {
  // For key A, a store with only A's chunks is kept; one with A's and B's, or only B's, is reset.
  // One without chunk rows is reset too, which clears any rollup or width left behind. A failed
  // check returns its error and deletes nothing.
  auto others = other_device_chunk_check(store, device_key);
  if (!others) return Err(others.error());
  if (!*others) {
    auto mine = device_chunks_exist(store, device_key);
    if (!mine) return Err(mine.error());
    if (*mine) return {};
  }
  return reset_device_trend_store(store);
}

StoreResult<ChunkFingerprint> chunk_fingerprint_from_row(const Statement& row) {
  ChunkFingerprint fingerprint;
  // Fills the fields in column order, so a query using this reader must select the size first and
  // the digest second.
  if (auto read = read_row(row, fingerprint.size_bytes, fingerprint.sha256); !read)
    return Err(std::move(read).error());
  return fingerprint;
}

}  // namespace corvane::trend
