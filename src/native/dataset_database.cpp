/*
 * Derives database keys from the master key and opens the encrypted registry and dataset files
 * with them. An open runs in a fixed order: open the file, give the key, apply the settings,
 * confirm that the cipher is present, then read the schema to prove the key. The registry and
 * dataset openers each derive a key under their own purpose word, so neither key opens the other's
 * file. The checked open creates an absent file, so a caller that expects an existing database has
 * to test for it first. The rest builds dataset paths, holds the schema and clears work files.
 */
#include "native/dataset_database.hpp"

#include <array>
#include <system_error>

#include "core/crypto/sha256.hpp"
#include "platform/stale_temp_files.hpp"
#include "records/text_trim.hpp"

namespace corvane::native {
namespace {

// Fixed for the life of the stored data: every stored database opens only with keys
// derived from these bytes.
constexpr std::string_view k_scheme_label = "corvane/native-dataset/database-key/1";
constexpr std::string_view k_registry_word = "registry";
constexpr std::string_view k_dataset_word = "bundle";
// The lengths are pinned so that an edit which changes one stops the build instead of changing the
// derived keys. An edit that keeps the length is not caught.
static_assert(k_scheme_label.size() == 37);
static_assert(k_registry_word.size() == 8 && k_dataset_word.size() == 6);

// SQLite keeps foreign key enforcement per connection, so it has to be switched on at each open
// for the REFERENCES clauses to take effect. DELETE journaling removes the journal at the end of a
// transaction, which leaves one file that an import can rename once its connection is closed.
constexpr char k_connection_settings[] =
    "PRAGMA cipher_memory_security = ON;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA journal_mode = DELETE;"
    "PRAGMA synchronous = FULL;";

}  // namespace

// The references set the import order: topics and the inventory row must exist before a chunk that
// names them. The UNIQUE constraint on graph_label is why the import adds the alias to names that
// occur more than once.
const char* const k_dataset_schema = R"sql(
CREATE TABLE schema_info (version INTEGER NOT NULL);
INSERT INTO schema_info (version) VALUES (1);
CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE topics (
    topic_id INTEGER PRIMARY KEY,
    alias TEXT NOT NULL UNIQUE,
    mqtt_topic TEXT NOT NULL UNIQUE,
    original_name TEXT NOT NULL,
    graph_label TEXT NOT NULL UNIQUE,
    unit TEXT,
    value_type TEXT NOT NULL,
    category TEXT,
    decimals INTEGER
);
CREATE TABLE inventory (
    path TEXT PRIMARY KEY,
    source_path TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    sha256 TEXT NOT NULL
);
CREATE TABLE chunks (
    path TEXT PRIMARY KEY REFERENCES inventory(path),
    source_path TEXT NOT NULL,
    topic_id INTEGER NOT NULL REFERENCES topics(topic_id),
    start_epoch_ms INTEGER,
    end_epoch_ms INTEGER,
    record_count INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    contents BLOB NOT NULL
);
CREATE INDEX idx_chunks_topic_time ON chunks(topic_id, start_epoch_ms, end_epoch_ms);
CREATE TABLE private_log_files (
    kind TEXT NOT NULL CHECK (kind IN ('alarm', 'audit')),
    date TEXT NOT NULL,
    contents TEXT NOT NULL,
    PRIMARY KEY (kind, date)
);
CREATE TABLE alarm_events (
    source_date TEXT NOT NULL,
    ts_ms INTEGER NOT NULL,
    time_text TEXT NOT NULL,
    event TEXT NOT NULL,
    level TEXT NOT NULL,
    alarm_name TEXT NOT NULL,
    topic TEXT NOT NULL,
    detail TEXT NOT NULL,
    raw TEXT NOT NULL
);
CREATE INDEX idx_native_alarm_time ON alarm_events(ts_ms);
CREATE TABLE audit_events (
    source_date TEXT NOT NULL,
    ts_ms INTEGER NOT NULL,
    time_text TEXT NOT NULL,
    user TEXT NOT NULL,
    user_rank TEXT NOT NULL,
    client TEXT NOT NULL,
    client_address TEXT NOT NULL,
    detail TEXT NOT NULL,
    raw TEXT NOT NULL
);
CREATE INDEX idx_native_audit_time ON audit_events(ts_ms);
)sql";

// The zero bytes mark where each part ends; neither the label, the words nor a valid bundle id
// contains one, so two different inputs cannot run together into the same message. For the dataset
// "ab" the message is 37 + 1 + 6 + 1 + 2 = 47 bytes. For the registry, with its empty context, it
// is 37 + 1 + 8 + 1 = 47 bytes, told apart by the word.
crypto::SecureBytes hmac_sha256(crypto::ByteView master_key, NativeKeyPurpose purpose,
                                std::string_view context) {
  const std::string_view word =
      purpose == NativeKeyPurpose::registry ? k_registry_word : k_dataset_word;
  crypto::SecureBytes message;
  message.append(crypto::as_bytes(k_scheme_label));
  const std::uint8_t separator = 0;
  message.append({&separator, 1});
  message.append(crypto::as_bytes(word));
  message.append({&separator, 1});
  message.append(crypto::as_bytes(context));
  return crypto::hmac_sha256_secret(master_key, message);
}

// Without dots or separators an id cannot lead out of the bundles folder. It also cannot collide
// with a work file: "a.partial" is not a valid id, so "a.partial.sqlite" is never the published
// name of another bundle.
bool is_valid_bundle_id(std::string_view bundle_id) {
  if (bundle_id.empty() || bundle_id.size() > 128) return false;
  for (const char c : bundle_id) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                         (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::filesystem::path dataset_path(const NativeDatasetRegistry& registry,
                                   std::string_view bundle_id, std::string_view suffix) {
  return registry.root / k_bundles_folder / (std::string(bundle_id) + std::string(suffix));
}

Result<Database, NativeOpenFailure> open_native_database_checked(const std::filesystem::path& path,
                                                                 crypto::ByteView key) {
  // Keeps the message and records whether SQLite found the bytes unreadable, which separates a
  // damaged or differently keyed file from other failures.
  const auto failure = [](std::string prefix, const SqliteError& error) {
    return Err(NativeOpenFailure{std::move(prefix) + error.message, error.is_unreadable_file()});
  };
  auto db = Database::open(
      path, OpenOptions{.mode = OpenMode::read_write_create, .uri = true, .no_mutex = true});
  if (!db) return failure("Failed to open encrypted native database: ", db.error());
  // The key goes to SQLCipher as raw bytes through its key call rather than as SQL text,
  // so no copy of it passes through the statement parser; a wrong key shows at once.
  if (auto keyed = db->key_raw(key); !keyed) {
    if (keyed.error().is_not_a_database())
      return failure("Native database key verification failed: ", keyed.error());
    return failure("Failed to configure encrypted native database: ", keyed.error());
  }
  // SQLCipher needs the key before any statement that reads the file, so the settings come after
  // it.
  if (auto set = db->exec(k_connection_settings); !set)
    return failure("Failed to configure encrypted native database: ", set.error());
  auto cipher = db->pragma("cipher_version");
  if (!cipher) return failure("SQLCipher is unavailable: ", cipher.error());
  if (!*cipher || records::trim_white_space(**cipher).empty())
    return Err(NativeOpenFailure{!*cipher ? "SQLCipher is unavailable: no cipher version"
                                          : "SQLCipher is unavailable"});
  {
    // Counting the schema rows forces a read of the file's first page, which fails under a wrong
    // key. A new, empty file gives 0 and passes. The inner scope ends the statement before the
    // connection is moved out.
    auto probe = db->prepare("SELECT count(*) FROM sqlite_master");
    if (!probe) return failure("Native database key verification failed: ", probe.error());
    if (auto read = probe->step(); !read)
      return failure("Native database key verification failed: ", read.error());
  }
  return std::move(*db);
}

Result<Database> open_native_database(const std::filesystem::path& path, crypto::ByteView key) {
  auto db = open_native_database_checked(path, key);
  if (!db) return Err(std::move(db).error().message);
  return std::move(*db);
}

void remove_native_database_files(const std::filesystem::path& path) {
  std::error_code ignored;
  // The empty suffix stands for the database file itself.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    std::filesystem::remove(path.string() + suffix, ignored);
}

void remove_leftover_staging_files(const std::filesystem::path& folder, std::string_view prefix) {
  platform::remove_leftover_temp_files(folder, [prefix](std::string_view entry) {
    if (!entry.starts_with(prefix)) return false;
    entry.remove_prefix(prefix.size());
    // The first dot ends the id. After the prefix, 36 characters and ".sqlite" match, and so do 32
    // and ".csv.partial"; a name without a dot gives npos, which is neither length. The tail is
    // compared whole, so ".sqlite.bak" is left alone.
    const std::size_t id = entry.find('.');
    if (id != 32 && id != 36) return false;
    for (const char c : entry.substr(0, id))
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
    const std::string_view suffix = entry.substr(id);
    return suffix == ".sqlite" || suffix == ".sqlite-journal" || suffix == ".sqlite-wal" ||
           suffix == ".sqlite-shm" || suffix == ".csv.partial";
  });
}

Result<Database> open_registry_connection(const NativeDatasetRegistry& registry) {
  const auto key = hmac_sha256(registry.master_key, NativeKeyPurpose::registry, {});
  return open_native_database(registry.root / k_registry_file, key);
}

Result<Database> open_registered_dataset(const NativeDatasetRegistry& registry,
                                         std::string_view bundle_id) {
  if (!is_valid_bundle_id(bundle_id)) return Err(std::string(k_invalid_bundle_id));
  const auto path = dataset_path(registry, bundle_id);
  std::error_code error;
  // This test must come before the open, which would otherwise create an empty database for a
  // dataset that is gone.
  if (!std::filesystem::is_regular_file(path, error) || error)
    return Err(std::string("Native dataset database was not found"));
  const auto key = hmac_sha256(registry.master_key, NativeKeyPurpose::dataset, bundle_id);
  return open_native_database(path, key);
}

}  // namespace corvane::native
