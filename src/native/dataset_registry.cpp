#include "native/dataset_registry.hpp"

#include <chrono>
#include <system_error>

#include "core/crypto/random.hpp"
#include "platform/set_aside_file.hpp"
#include "trend/row_readers.hpp"

namespace corvane::native {
namespace {

constexpr std::size_t k_master_key_size = 32;

constexpr char k_registry_schema[] =
    "CREATE TABLE IF NOT EXISTS schema_info (version INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS datasets ("
    " bundle_id TEXT PRIMARY KEY,"
    " manifest_sha256 TEXT NOT NULL,"
    " source_alias TEXT NOT NULL,"
    " created_at TEXT NOT NULL,"
    " imported_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    " format_version INTEGER NOT NULL,"
    " start_epoch_ms INTEGER,"
    " end_epoch_ms INTEGER,"
    " topic_count INTEGER NOT NULL,"
    " chunk_count INTEGER NOT NULL,"
    " alarm_count INTEGER NOT NULL,"
    " audit_count INTEGER NOT NULL);";

constexpr int k_registry_version = 2;

// Moves `from` back to `to`, ignoring failure: the way back of a failed removal.
void restore(const std::filesystem::path& from, const std::filesystem::path& to, bool staged) {
  if (!staged) return;
  std::error_code ignored;
  std::filesystem::rename(from, to, ignored);
}

// A registry of another layout (or none readable) is set aside by removing the whole
// root; one that the key does not open stays as it is and fails the open (the trend page's
// set-up and a command that meets it set that one aside, native/dataset_set_aside.hpp).
Status check_registry_version(const NativeDatasetRegistry& registry) {
  const auto path = registry.root / k_registry_file;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  bool reset = false;
  {
    auto db = open_registry_connection(registry);
    if (!db) return Err(db.error());
    auto statement = db->prepare("SELECT version FROM schema_info LIMIT 1");
    if (!statement) {
      if (statement.error().message.find("no such table") == std::string::npos)
        return Err("Failed to inspect native dataset registry version: " +
                   statement.error().message);
      reset = true;
    } else {
      auto version = trend::query_single_row(
          *statement, {}, [](const Statement& row) { return trend::read_integer(row, 0); });
      if (!version)
        return Err("Failed to inspect native dataset registry version: " + version.error().message);
      reset = !*version || **version != k_registry_version;
    }
  }
  if (!reset) return {};
  // The earlier layout's folder is moved aside whole rather than deleted, so that its
  // datasets (still readable with the same master key) are never lost.
  auto aside =
      platform::set_file_aside(registry.root, ".previous-", std::chrono::system_clock::now());
  if (!aside) return Err("Failed to reset development native data: " + aside.error());
  return {};
}

}  // namespace

Result<NativeMasterKey> native_master_key(groups::NativeMasterKeyStore& keys) {
  auto stored = keys.read_native_master_key();
  if (!stored) return Err(stored.error());
  if (!*stored) {
    auto fresh = crypto::random_secret(k_master_key_size);
    if (!fresh) return Err(fresh.error());
    if (auto kept = keys.store_native_master_key(*fresh); !kept) return Err(kept.error());
    return NativeMasterKey{std::move(*fresh), true};
  }
  crypto::SecureBytes key = std::move(**stored);
  if (key.size() != k_master_key_size)
    return Err(std::string("Native dataset master key has an invalid length"));
  return NativeMasterKey{std::move(key), false};
}

Status initialise_native_registry(const NativeDatasetRegistry& registry) {
  if (auto checked = check_registry_version(registry); !checked) return checked;
  std::error_code error;
  std::filesystem::create_directories(registry.root / k_bundles_folder, error);
  if (error) return Err("Failed to create native dataset directory: " + error.message());
  auto db = open_registry_connection(registry);
  if (!db) return Err(db.error());
  if (auto made = db->exec(k_registry_schema); !made)
    return Err("Failed to initialize native dataset registry: " + made.error().message);
  auto count_statement = db->prepare("SELECT count(*) FROM schema_info");
  if (!count_statement)
    return Err("Failed to read native dataset registry version: " +
               count_statement.error().message);
  auto count = trend::query_single_row(
      *count_statement, {}, [](const Statement& row) { return trend::read_integer(row, 0); });
  if (!count)
    return Err("Failed to read native dataset registry version: " + count.error().message);
  if (!*count || **count == 0) {
    auto insert = db->prepare("INSERT INTO schema_info (version) VALUES (?1)");
    SqliteResult<> inserted =
        insert ? insert->bind_int64(1, k_registry_version) : SqliteResult<>(Err(insert.error()));
    if (inserted) inserted = insert->run();
    if (!inserted)
      return Err("Failed to set native dataset registry version: " + inserted.error().message);
  }
  return {};
}

Result<NativeDatasetRegistry> open_native_registry(const std::filesystem::path& root,
                                                   groups::NativeMasterKeyStore& keys) {
  auto key = native_master_key(keys);
  if (!key) return Err(key.error());
  // The key moves into the context at once: every failure from here drops (and wipes) it.
  NativeDatasetRegistry registry{root, std::move(key->key)};
  if (auto ready = initialise_native_registry(registry); !ready) return Err(ready.error());
  return registry;
}

Result<std::vector<NativeDatasetInfo>> list_native_datasets(const NativeDatasetRegistry& registry) {
  auto db = open_registry_connection(registry);
  if (!db) return Err(db.error());
  auto statement = db->prepare(
      "SELECT bundle_id, source_alias, created_at, imported_at, format_version, "
      "start_epoch_ms, end_epoch_ms, topic_count, chunk_count, alarm_count, audit_count "
      "FROM datasets ORDER BY imported_at DESC, bundle_id");
  if (!statement) return Err("Failed to prepare native dataset list: " + statement.error().message);
  auto rows = trend::read_all_rows(*statement, trend::native_dataset_from_row);
  if (!rows) return Err("Failed to decode native dataset list: " + rows.error().message);
  return std::move(*rows);
}

Status remove_native_dataset(const NativeDatasetRegistry& registry, std::string_view bundle_id) {
  if (!is_valid_bundle_id(bundle_id)) return Err(std::string(k_invalid_bundle_id));
  const auto file = dataset_path(registry, bundle_id);
  const auto staging = dataset_path(registry, bundle_id, ".deleting.sqlite");
  auto db = open_registry_connection(registry);
  if (!db) return Err(db.error());
  // The guard rolls back on every early return.
  auto transaction = Transaction::begin(*db);
  if (!transaction)
    return Err("Failed to start native dataset deletion: " + transaction.error().message);

  auto exists = db->prepare("SELECT EXISTS(SELECT 1 FROM datasets WHERE bundle_id = ?1)");
  if (!exists) return Err("Failed to find native dataset: " + exists.error().message);
  const SqlValue id{std::string(bundle_id)};
  auto found = trend::query_single_row(
      *exists, {&id, 1}, [](const Statement& row) { return trend::read_bool(row, 0); });
  if (!found) return Err("Failed to find native dataset: " + found.error().message);
  if (!*found || !**found) return Err(std::string("Native dataset was not found"));

  std::error_code error;
  std::filesystem::remove(staging, error);
  bool staged = false;
  if (std::filesystem::is_regular_file(file, error)) {
    std::filesystem::rename(file, staging, error);
    if (error) return Err("Failed to stage native dataset deletion: " + error.message());
    staged = true;
  }
  auto remove = db->prepare("DELETE FROM datasets WHERE bundle_id = ?1");
  SqliteResult<> removed =
      remove ? remove->bind_text(1, bundle_id) : SqliteResult<>(Err(remove.error()));
  if (removed) removed = remove->run();
  if (!removed) {
    restore(staging, file, staged);
    return Err("Failed to remove native dataset registry entry: " + removed.error().message);
  }
  if (db->changes() == 0) {
    restore(staging, file, staged);
    return Err(std::string("Native dataset was not found"));
  }
  if (auto committed = transaction->commit(); !committed) {
    restore(staging, file, staged);
    return Err("Failed to commit native dataset deletion: " + committed.error().message);
  }
  if (staged) {
    std::filesystem::remove(staging, error);
    if (error) return Err("Failed to finish encrypted native dataset deletion: " + error.message());
  }
  return {};
}

Result<NativeTimeRange> native_dataset_time_range(const NativeDatasetRegistry& registry,
                                                  std::string_view bundle_id) {
  auto db = open_registered_dataset(registry, bundle_id);
  if (!db) return Err(db.error());
  auto statement = db->prepare("SELECT MIN(start_epoch_ms), MAX(end_epoch_ms) FROM chunks");
  if (!statement)
    return Err("Failed to read native dataset time range: " + statement.error().message);
  auto range = trend::query_single_row(
      *statement, {}, [](const Statement& row) -> trend::StoreResult<NativeTimeRange> {
        std::optional<std::int64_t> start;
        std::optional<std::int64_t> end;
        if (auto read = trend::read_row(row, start, end); !read)
          return Err(std::move(read).error());
        if (!start || !end) return NativeTimeRange();
        return NativeTimeRange(std::pair(*start, *end));
      });
  if (!range) return Err("Failed to read native dataset time range: " + range.error().message);
  return *range ? **range : NativeTimeRange();
}

}  // namespace corvane::native
