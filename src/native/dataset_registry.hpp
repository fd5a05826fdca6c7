#pragma once
// The registry of imported native datasets: the context with the master key (made on
// first use), the registry database's schema and version rule, and the listing, removal
// and time range of one dataset. Rows are added only by the import.
//
// Every operation opens its own registry connection and closes it before it returns.
// Serialising imports and removals of one bundle id is the callers' business.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "groups/native_master_key.hpp"
#include "native/dataset_database.hpp"
#include "records/native/native_commands.hpp"

namespace corvane::native {

// One registry row as listed (its manifest digest is not part of it).
using NativeDatasetInfo = records::NativeDatasetSummary;

// Reads the master key (making and storing a random one when the store holds none),
// sets a registry of another layout aside (the whole root folder is renamed to
// "<root>.previous-<UTC time>" and a new one begun), creates
// "bundles" and the registry tables. The store's texts pass through; further errors:
// "Native dataset master key has an invalid length", "Failed to reset development native
// data: {}", "Failed to inspect native dataset registry version: {}", "Failed to create
// native dataset directory: {}", "Failed to initialize native dataset registry: {}",
// "Failed to read native dataset registry version: {}", "Failed to set native dataset
// registry version: {}", and the open errors.
Result<NativeDatasetRegistry> open_native_registry(const std::filesystem::path& root,
                                                   groups::NativeMasterKeyStore& keys);

// The master key `open_native_registry` uses; `made` when the store held none, so that a
// new one was made and stored.
struct NativeMasterKey {
  crypto::SecureBytes key;
  bool made = false;
};
Result<NativeMasterKey> native_master_key(groups::NativeMasterKeyStore& keys);
// What `open_native_registry` does with the key: the version rule, "bundles" and the tables.
Status initialise_native_registry(const NativeDatasetRegistry& registry);

// Newest import first, bundle id ascending for equal times.
Result<std::vector<NativeDatasetInfo>> list_native_datasets(const NativeDatasetRegistry& registry);

// Moves the dataset file aside, deletes the row and commits, then deletes the file; a
// failure before the commit moves the file back. A registered id without a file only
// loses its row.
Status remove_native_dataset(const NativeDatasetRegistry& registry, std::string_view bundle_id);

// The earliest chunk start and latest chunk end, none when either is missing.
using NativeTimeRange = std::optional<std::pair<std::int64_t, std::int64_t>>;
Result<NativeTimeRange> native_dataset_time_range(const NativeDatasetRegistry& registry,
                                                  std::string_view bundle_id);

}  // namespace corvane::native
