/*
 * Merges a batch of decoded chunks into a SQLite trend store. import_decoded_chunks sorts the
 * batch, records the bucket width on its own, then opens one transaction and prepares four
 * statements that are reused from chunk to chunk. For each chunk a lookup decides whether it is
 * skipped; otherwise import_chunk writes the chunk row, the topic name and the buckets, in that
 * order. Errors travel up as strings, and an early return with one leaves the transaction
 * uncommitted.
 */
#include "trend/chunk_import.hpp"

#include <algorithm>
#include <utility>

#include "core/sqlite.hpp"
#include "trend/row_readers.hpp"

namespace corvane::trend {
namespace {

// The rows are read by chunk_fingerprint_from_row, so the selected columns and that reader have to
// change together.
constexpr char k_lookup_sql[] =
    "SELECT size_bytes, sha256 FROM imported_trend_chunks\n"
    "WHERE device_id = ?1 AND chunk_path = ?2";

// topic_id and start_epoch_ms of a row already there stay as first recorded.
constexpr char k_chunk_upsert_sql[] =
    "INSERT INTO imported_trend_chunks\n"
    "(device_id, chunk_path, topic_id, start_epoch_ms, end_epoch_ms, size_bytes, sha256, "
    "local_path)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
    "ON CONFLICT(device_id, chunk_path) DO UPDATE SET\n"
    "end_epoch_ms = excluded.end_epoch_ms,\n"
    "size_bytes   = excluded.size_bytes,\n"
    "sha256       = excluded.sha256,\n"
    "local_path   = excluded.local_path";

// A stored extreme keeps its time when the new one is equal: the earlier import wins ties.
constexpr char k_rollup_upsert_sql[] =
    "INSERT INTO trend_rollup (topic_id, bucket, min_timestamp_ms, min_value, "
    "max_timestamp_ms, max_value)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "ON CONFLICT(topic_id, bucket) DO UPDATE SET\n"
    "min_timestamp_ms = CASE WHEN excluded.min_value < trend_rollup.min_value THEN "
    "excluded.min_timestamp_ms ELSE trend_rollup.min_timestamp_ms END,\n"
    "min_value = MIN(excluded.min_value, trend_rollup.min_value),\n"
    "max_timestamp_ms = CASE WHEN excluded.max_value > trend_rollup.max_value THEN "
    "excluded.max_timestamp_ms ELSE trend_rollup.max_timestamp_ms END,\n"
    "max_value = MAX(excluded.max_value, trend_rollup.max_value)";

// OR IGNORE drops a row that would break a uniqueness constraint, without an error, so naming a
// known topic again does not fail the import.
constexpr char k_catalog_insert_sql[] =
    "INSERT OR IGNORE INTO topic_catalog (topic_id, topic_name) VALUES (?1, ?2)";

// Call it only with a failed result, since it reads error() unchecked. The Err it returns converts
// to whichever Result type the caller answers with.
template <class T>
Err<std::string> failed(const char* prefix, const SqliteResult<T>& result) {
  return Err(prefix + result.error().message);
}

struct ImportStatements {
  Statement lookup;
  Statement chunk_upsert;
  Statement rollup_upsert;
  Statement catalog_insert;
};

// Stops at the first statement that fails to prepare; those already prepared are released as their
// locals go out of scope.
Result<ImportStatements> prepare_statements(Database& db) {
  auto lookup = db.prepare(k_lookup_sql);
  if (!lookup) return failed("Failed to prepare chunk fingerprint lookup: ", lookup);
  auto chunk_upsert = db.prepare(k_chunk_upsert_sql);
  if (!chunk_upsert) return failed("Failed to prepare chunk upsert: ", chunk_upsert);
  auto rollup_upsert = db.prepare(k_rollup_upsert_sql);
  if (!rollup_upsert) return failed("Failed to prepare rollup upsert: ", rollup_upsert);
  auto catalog_insert = db.prepare(k_catalog_insert_sql);
  if (!catalog_insert) return failed("Failed to prepare catalog insert: ", catalog_insert);
  return ImportStatements{std::move(*lookup), std::move(*chunk_upsert), std::move(*rollup_upsert),
                          std::move(*catalog_insert)};
}

// Binds each value in turn, from parameter 1.
SqliteResult<> bind_all(Statement& statement, std::initializer_list<SqlValue> values) {
  int index = 1;
  for (const auto& value : values) {
    if (auto bound = statement.bind_value(index++, value); !bound) return bound;
  }
  return {};
}

// The values must stand in the order of the statement's ?1, ?2 and so on. The list lives until the
// caller's full expression ends, so the values still exist while the statement runs.
SqliteResult<> run_with(Statement& statement, std::initializer_list<SqlValue> values) {
  if (auto bound = bind_all(statement, values); !bound) return bound;
  return statement.run();
}

// Whether the chunk is already imported in this version.
Result<bool> already_imported(Statement& lookup, const DecodedDeviceChunk& chunk) {
  const SqlValue parameters[] = {chunk.device_id, chunk.chunk_path};
  auto stored = query_single_row(lookup, parameters, chunk_fingerprint_from_row);
  if (!stored) return Err("Failed to read chunk fingerprint: " + stored.error().message);
  // Without a stored row the test ends at the first operand and answers false, so a chunk seen for
  // the first time is imported.
  return *stored && fingerprints_match(**stored, {chunk.size_bytes, chunk.sha256});
}

// Needs an open transaction around it: a failure in a later step leaves the earlier rows written,
// and only the rollback removes them.
Status import_chunk(ImportStatements& statements, const DecodedDeviceChunk& chunk) {
  // A chunk announced without a hash is stored with SQL NULL, not with an empty string.
  const SqlValue sha256 = chunk.sha256 ? SqlValue(*chunk.sha256) : SqlValue(nullptr);
  const std::int64_t topic_id = chunk.topic_id;
  if (auto done = run_with(statements.chunk_upsert,
                           {chunk.device_id, chunk.chunk_path, topic_id, chunk.start_epoch_ms,
                            chunk.end_epoch_ms, chunk.size_bytes, sha256, chunk.local_path});
      !done) {
    return failed("Failed to record imported chunk: ", done);
  }
  // A chunk without any valued point still gets its chunk row above, so a later import can
  // recognise it, but it adds no topic name.
  if (chunk.rollup.point_count() > 0) {
    if (auto done = run_with(statements.catalog_insert, {topic_id, chunk.rollup.topic_name()});
        !done) {
      return failed("Failed to record topic name: ", done);
    }
  }
  // The merge can only widen a bucket. With a stored minimum of 2.0 at 100 ms, an incoming 1.5 at
  // 900 ms replaces both value and time. SQLite evaluates the right-hand sides of an UPDATE before
  // assigning, so the CASE compares with the old extreme although min_value is set in the same
  // statement.
  for (const auto& [bucket, extremes] : chunk.rollup.buckets()) {
    if (auto done = run_with(statements.rollup_upsert,
                             {topic_id, bucket, extremes.min_timestamp_ms, extremes.min_value,
                              extremes.max_timestamp_ms, extremes.max_value});
        !done) {
      return failed("Failed to upsert rollup sample: ", done);
    }
  }
  return {};
}

}  // namespace

// The decoder leaves value at 0 for statuses 1 to 5, so without the test such a record would count
// as a real reading of zero. Widening float to double is exact.
void add_chunk_points(RollupAccumulator& rollup, const TrendChunk& chunk) {
  for (const auto& point : chunk.points) {
    if (point.status == 0 && point.has_value) {
      rollup.add(point.timestamp_ms, static_cast<double>(point.value));
    }
  }
}

Result<std::uint64_t> import_decoded_chunks(const DeviceTrendStore& store, std::int64_t bucket_ms,
                                            std::vector<DecodedDeviceChunk> chunks) {
  if (chunks.empty()) return std::uint64_t{0};
  // Equal extremes keep the time stored first, so the order of import shows in the result. If two
  // new chunks of one topic, starting at 1000 and 5000, both peak at 20 in the same bucket, the
  // time from the first one stays, whatever order the caller passed them in.
  std::stable_sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) {
    if (a.topic_id != b.topic_id) return a.topic_id < b.topic_id;
    return a.start_epoch_ms < b.start_epoch_ms;
  });

  auto db = open_device_store_connection(store.path);
  if (!db) return Err(std::move(db).error());
  {
    // The fixed id 1 keeps this to a single row: when it is already there, the stored width stays
    // and bucket_ms is not written.
    auto meta = db->prepare("INSERT OR IGNORE INTO rollup_meta (id, bucket_ms) VALUES (1, ?1)");
    if (!meta) return failed("Failed to record rollup meta: ", meta);
    if (auto done = run_with(*meta, {bucket_ms}); !done) {
      return failed("Failed to record rollup meta: ", done);
    }
  }
  // From here on a failure rolls everything back: the guard does so unless committed.
  auto transaction = Transaction::begin(*db, TransactionKind::deferred);
  if (!transaction) return failed("Failed to begin device import transaction: ", transaction);
  std::uint64_t total = 0;
  {
    // The inner block destroys the statements before the commit. On an early return they also go
    // before the transaction guard, which was declared earlier.
    auto statements = prepare_statements(*db);
    if (!statements) return Err(std::move(statements).error());
    for (const auto& chunk : chunks) {
      // The lookup sees rows written earlier in this transaction, so a chunk listed twice in one
      // batch can be skipped the second time.
      auto skip = already_imported(statements->lookup, chunk);
      if (!skip) return Err(std::move(skip).error());
      if (*skip) continue;
      if (auto imported = import_chunk(*statements, chunk); !imported) return Err(imported.error());
      total += chunk.rollup.point_count();
    }
  }
  if (auto committed = transaction->commit(); !committed) {
    return failed("Failed to commit device import transaction: ", committed);
  }
  return total;
}

}  // namespace corvane::trend
