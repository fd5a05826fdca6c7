#pragma once
// Importing an unlocked native package as a new encrypted dataset: the database is built
// under "<id>.partial.sqlite" in one transaction, checked, published by rename, and only
// then registered. The same package again is found registered and left alone; another
// package that reuses a registered bundle id is refused. Runs synchronously on the
// caller's (blocking) thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "native/dataset_database.hpp"
#include "native/native_log_events.hpp"
#include "records/native/bundle_manifest.hpp"

namespace corvane::native {

// What the import needs of an opened and unlocked package.
struct NativePackageContents {
  records::NativeBundleManifest manifest;
  std::string manifest_sha256;  // of the package's raw manifest file, lower-case hex
  NativeViewerLists records;
  // The complete bytes of one listed file after its size and digest check, or the error.
  std::function<Result<std::vector<std::uint8_t>>(const records::NativeBundleFile&)> read_file;
};

struct NativeImportSummary {
  std::optional<std::int64_t> start_epoch_ms;
  std::optional<std::int64_t> end_epoch_ms;
  std::string bundle_id;
  std::uint64_t record_count = 0;  // decoded points, saturating
  std::uint64_t topic_count = 0;
  std::uint64_t alarm_count = 0;
  std::uint64_t audit_count = 0;
  bool already_imported = false;
};

// A listed file that holds trend values: its source path ends in ".bin", ".bin.gz" or
// ".bin.zst" (letter case counts).
bool is_chunk_file(std::string_view source_path);

// By topic id; a later record with the same id replaces an earlier one.
std::unordered_map<std::uint16_t, const records::NativeViewerTopic*> index_viewer_topics(
    const std::vector<records::NativeViewerTopic>& topics);

// The error texts of every step pass through unchanged; on a failure while the partial
// file is built it is removed with its side files, and nothing is registered.
Result<NativeImportSummary> import_native_dataset(const NativeDatasetRegistry& registry,
                                                  const NativePackageContents& package);

// "PRAGMA quick_check" must answer "ok" and no foreign key may be broken.
Status verify_native_dataset(Database& connection);

}  // namespace corvane::native
