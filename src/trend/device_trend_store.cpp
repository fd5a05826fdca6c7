#include "trend/device_trend_store.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

#include "core/time_text.hpp"

namespace corvane::trend {
namespace {

constexpr char k_configure_sql[] =
    "PRAGMA journal_mode=MEMORY;"
    "PRAGMA synchronous=OFF;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA cache_size=-32768;"
    "PRAGMA mmap_size=0;";

// trend_events belongs to an older layout and is only ever dropped.
constexpr char k_schema_sql[] =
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
    ");";

constexpr char k_cache_error[] = "Failed to read imported chunk cache: ";

Status create_schema(Database& db) {
  if (auto done = db.exec(k_schema_sql); !done) {
    return Err("Failed to initialize device trend schema: " + done.error().message);
  }
  return {};
}

}  // namespace

bool fingerprints_match(const ChunkFingerprint& stored, const ChunkFingerprint& fresh) {
  if (stored.sha256 && fresh.sha256) return *stored.sha256 == *fresh.sha256;
  return stored.size_bytes == fresh.size_bytes;
}

Result<Database> open_device_store_connection(const std::filesystem::path& path) {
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

Result<DeviceTrendStore> init_device_trend_schema(const std::filesystem::path& path) {
  auto db = open_device_store_connection(path);
  if (!db) return Err(std::move(db).error());
  if (auto created = create_schema(*db); !created) return Err(created.error());
  return DeviceTrendStore{path};
}

Status reset_device_trend_store(const DeviceTrendStore& store) {
  std::error_code ec;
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
      "SELECT chunk_path, size_bytes, sha256 FROM imported_trend_chunks WHERE device_id = ?1");
  if (!query) return Err(k_cache_error + query.error().message);
  if (auto bound = query->bind_text(1, device_id); !bound)
    return Err(k_cache_error + bound.error().message);
  ChunkCache cache;
  for (;;) {
    auto step = query->step();
    if (!step) return Err(k_cache_error + step.error().message);
    if (*step == StepResult::done) break;
    ChunkFingerprint fingerprint{query->column_int64(1), std::nullopt};
    if (!query->column_is_null(2)) fingerprint.sha256 = query->column_text(2);
    cache.insert_or_assign(query->column_text(0), std::move(fingerprint));
  }
  return cache;
}

std::int64_t rollup_bucket_for_span(std::int64_t start_ms, std::int64_t end_ms) {
  // Unsigned, so that spans across the whole 64-bit range cannot overflow.
  const std::uint64_t span =
      end_ms > start_ms ? static_cast<std::uint64_t>(end_ms) - static_cast<std::uint64_t>(start_ms)
                        : 0;
  const std::uint64_t width = span / 6000 + (span % 6000 != 0 ? 1 : 0);
  return static_cast<std::int64_t>(std::max<std::uint64_t>(width, 1000));
}

Result<std::int64_t> read_rollup_bucket(const DeviceTrendStore& store, std::int64_t start_ms,
                                        std::int64_t end_ms) {
  auto db = open_device_store_connection(store.path);
  if (!db) return Err(std::move(db).error());
  auto query = db->prepare("SELECT bucket_ms FROM rollup_meta WHERE id = 1");
  if (!query) return Err("Failed to read rollup meta: " + query.error().message);
  auto step = query->step();
  if (!step) return Err("Failed to read rollup meta: " + step.error().message);
  if (*step == StepResult::row) return query->column_int64(0);
  return rollup_bucket_for_span(start_ms, end_ms);
}

Result<bool> other_device_chunk_check(const DeviceTrendStore& store, std::string_view device_id) {
  auto db = open_device_store_connection(store.path);
  if (!db) return Err(std::move(db).error());
  auto query =
      db->prepare("SELECT EXISTS(SELECT 1 FROM imported_trend_chunks WHERE device_id != ?1)");
  if (!query) return Err(k_cache_error + query.error().message);
  if (auto bound = query->bind_text(1, device_id); !bound) {
    return Err(k_cache_error + bound.error().message);
  }
  auto step = query->step();
  if (!step) return Err(k_cache_error + step.error().message);
  return *step == StepResult::row && query->column_int64(0) != 0;
}

std::string format_epoch_ms(std::int64_t epoch_ms) {
  const auto time = utc_from_epoch_ms(epoch_ms);
  return time ? format_date_time(*time) : "1970-01-01 00:00:00";
}

}  // namespace corvane::trend
