#pragma once
// The encrypted databases of the imported native datasets: the registry context with the
// dataset master key, the keys derived from it for the registry and for each dataset, the
// keyed opening of a database, and the schema of a dataset database.
//
// No database key is stored anywhere: each is derived from the master key when a database
// is opened and wiped as soon as the open returns. Each operation opens its own connection
// and drops it before it returns; a connection is used by one thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace corvane::native {

// The dataset folder ("native-datasets" under the application data folder) and the 32-byte
// master key. Built only by `open_native_registry`; the key wipes itself when dropped.
struct NativeDatasetRegistry {
  std::filesystem::path root;
  crypto::SecureBytes master_key;
};

inline constexpr char k_registry_file[] = "registry.sqlite";
inline constexpr char k_bundles_folder[] = "bundles";

// What a derived key is for: the registry, or the dataset of one bundle.
enum class NativeKeyPurpose { registry, dataset };

// HMAC-SHA-256 under the master key over the scheme label, 0x00, the purpose word, 0x00
// and `context` (empty for the registry, the bundle id for a dataset).
crypto::SecureBytes hmac_sha256(crypto::ByteView master_key, NativeKeyPurpose purpose,
                                std::string_view context);

// 1 to 128 bytes of [0-9A-Za-z_-]; the only ids that ever become file names.
bool is_valid_bundle_id(std::string_view bundle_id);
inline constexpr char k_invalid_bundle_id[] = "Native dataset bundle ID is invalid";

// "bundles/<id>.sqlite" and its siblings under the root; `bundle_id` must be valid.
std::filesystem::path dataset_path(const NativeDatasetRegistry& registry,
                                   std::string_view bundle_id, std::string_view suffix = ".sqlite");

// Opens (creating when absent) and keys the file with the 32 raw key bytes, applies the
// connection settings (cipher memory security, foreign keys, journal DELETE, synchronous
// FULL) and checks that the key reads the schema. The key is neither kept nor wiped here.
// Errors: "Failed to open encrypted native database: {}", "Failed to configure encrypted
// native database: {}", "SQLCipher is unavailable[: {}]", "Native database key
// verification failed: {}".
Result<Database> open_native_database(const std::filesystem::path& path, crypto::ByteView key);

// The same, telling apart a file whose bytes the key does not read as a database (damaged,
// or written under another key) from every other failure.
struct NativeOpenFailure {
  std::string message;
  bool unreadable = false;
};
Result<Database, NativeOpenFailure> open_native_database_checked(const std::filesystem::path& path,
                                                                 crypto::ByteView key);

// "registry.sqlite" in the root, under the registry key.
Result<Database> open_registry_connection(const NativeDatasetRegistry& registry);

// The published database of a bundle, never created. Errors: the invalid-id text,
// "Native dataset database was not found", and those of `open_native_database`.
Result<Database> open_registered_dataset(const NativeDatasetRegistry& registry,
                                         std::string_view bundle_id);

// Deletes a database file and its journal side files ("-journal", "-wal", "-shm"),
// ignoring failures (an absent file included): the clean-up of work databases.
void remove_native_database_files(const std::filesystem::path& path);

// Removes from `folder` what native exports killed on the way left there: staging files named
// `prefix`, a version-4 UUID (36 characters, or its 32 digits) and ".sqlite" (with a side
// file's suffix) or ".csv.partial", that no export of this process is writing and that were
// last changed before it started (platform/stale_temp_files.hpp).
void remove_leftover_staging_files(const std::filesystem::path& folder, std::string_view prefix);

// The tables and indexes of a new dataset database, run once on an empty file; every
// statement is a plain creation, so the batch fails on a file that holds any of them.
extern const char* const k_dataset_schema;

}  // namespace corvane::native
