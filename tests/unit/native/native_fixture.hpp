/*
 * Builds a dataset package in memory and imports it through the real registry code. A TestPackage
 * collects the manifest, the records and the file bytes, and build() turns them into package
 * contents with a reader that serves those bytes. small_package() fills one with known values that
 * tests compare against. NativeDatasetTest opens a registry below its temporary folder, hands it
 * the in-memory key store and imports the built package. The key store belongs to the fixture, so
 * opening the registry again in one test meets the key stored before.
 */
#pragma once
// A small native package for the dataset tests, built in memory: two data points with a
// chunk each (one plain, one gzip), a day manifest, alarm and audit history, and a key
// store that keeps the master key in memory. Each test works in its own temporary folder.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "core/time_text.hpp"
#include "native/dataset_import.hpp"
#include "native/dataset_registry.hpp"
#include "support/temp_dir.hpp"
#include "unit/trend/chunk_encoder.hpp"

namespace corvane::native::testing {

using corvane::testing::Bytes;
using corvane::testing::ChunkEncoder;

class MemoryKeyStore final : public groups::NativeMasterKeyStore {
 public:
  // With no key stored yet the read still succeeds and carries an empty optional, which a caller
  // can tell apart from a failed read. A stored key is handed out as a clone, so the store keeps
  // its own.
  Result<std::optional<crypto::SecureBytes>> read_native_master_key() override {
    if (!key) return std::optional<crypto::SecureBytes>();
    return std::optional(key->clone());
  }
  // A second store replaces the first key without complaint. The counter shows a test whether the
  // key was written once or again.
  Status store_native_master_key(crypto::ByteView bytes) override {
    key = crypto::SecureBytes(bytes);
    ++stores;
    return {};
  }
  std::optional<crypto::SecureBytes> key;
  int stores = 0;
};

// 2024-03-05 14:07:00 UTC.
inline std::int64_t base_ms() { return epoch_ms_from_utc(UtcDateTime{2024, 3, 5, 14, 7, 0, 0}); }

// One entry of a chunk, placed in milliseconds after the chunk's base time. A status other than 0
// makes it a status entry, and its value is then ignored.
struct ChunkPoint {
  std::int64_t offset_ms;
  float value;
  std::uint8_t status = 0;
};

inline Bytes sparse_chunk(std::uint16_t topic_id, std::int64_t base,
                          const std::vector<ChunkPoint>& points) {
  ChunkEncoder chunk;
  // The header carries the number of points, so it is written first, from the size of the whole
  // list.
  chunk.header(0, topic_id, base, static_cast<std::uint32_t>(points.size()));
  for (const auto& p : points) {
    if (p.status == 0) {
      // The offset is cast to unsigned, so points must not lie before the base: -1 would become
      // 2^64 - 1.
      chunk.sparse_value(static_cast<std::uint64_t>(p.offset_ms), p.value);
    } else {
      chunk.sparse_status(static_cast<std::uint64_t>(p.offset_ms), p.status);
    }
  }
  return chunk.bytes();
}

// A package under construction: files by path, each listed with its size and digest.
struct TestPackage {
  NativePackageContents contents;
  std::map<std::string, Bytes> files;
  std::optional<std::string> failing_file;  // reading this entry fails

  void add_file(const std::string& path, const std::string& source_path, Bytes bytes) {
    // Digest and size are taken before the bytes are moved into the map. Adding a path twice
    // leaves two manifest entries but just the later bytes, so the first entry's digest no longer
    // fits.
    const auto digest = crypto::sha256(bytes);
    contents.manifest.files.push_back({path, source_path, bytes.size(), hex_encode(digest)});
    files[path] = std::move(bytes);
  }

  NativePackageContents build() {
    NativePackageContents built = contents;
    // The reader captures copies of the files and of the failing path. The result therefore
    // outlives this object, and setting failing_file takes effect at the next build().
    built.read_file = [files = files, failing = failing_file](
                          const records::NativeBundleFile& file) -> Result<Bytes> {
      if (failing && *failing == file.path)
        return Err("Native package file " + file.path + " does not match its digest");
      return files.at(file.path);
    };
    return built;
  }
};

// Supply Temp (one decimal, °C) with values 1 and 2 at +0 s and +2 s, Return Temp (no
// decimals) with 5 at +1 s; two alarms and two audits.
inline TestPackage small_package(const std::string& bundle_id = "bundle-A") {
  TestPackage package;
  auto& manifest = package.contents.manifest;
  // This assignment replaces the whole manifest, so the topics and files have to be added after
  // it.
  manifest = records::create_native_bundle_manifest(bundle_id, "2024-03-06T00:00:00Z", "Plant 7",
                                                    {true, true, false}, {1, "key-1"});
  manifest.topics = {{1, "t1"}, {2, "t2"}};
  package.contents.manifest_sha256 = std::string(64, 'a');
  package.contents.records.topics = {
      {1, "plant/supply", "Supply Temp", "°C", "float", "temps", 1},
      {2, "plant/return", "Return Temp", std::nullopt, "float", std::nullopt, 0},
  };
  using records::NativeViewerAlarmLevel;
  using records::NativeViewerAlarmState;
  package.contents.records.alarms = {
      {1, base_ms(), NativeViewerAlarmState::raised, NativeViewerAlarmLevel::critical, "High temp",
       "plant/supply", "Over 30"},
      {2, base_ms() + 60'000, NativeViewerAlarmState::cleared, NativeViewerAlarmLevel::critical,
       "High temp", "plant/supply", std::nullopt},
  };
  package.contents.records.audits = {
      {1, base_ms(), "admin", "Admin", records::NativeViewerAuditAction::sign_in, std::nullopt,
       std::nullopt, std::nullopt, "console", "127.0.0.1"},
      {2, base_ms() + 5'000, "admin", "Admin",
       records::NativeViewerAuditAction::configuration_changed, "setpoint", std::nullopt,
       std::nullopt, "console", "127.0.0.1"},
  };
  package.add_file("trend/2024-03-05/1.bin", "2024-03-05/1.bin",
                   sparse_chunk(1, base_ms(), {{0, 1.0F}, {2000, 2.0F}}));
  package.add_file("trend/2024-03-05/2.bin.gz", "2024-03-05/2.bin.gz",
                   corvane::testing::gzip(sparse_chunk(2, base_ms(), {{1000, 5.0F}})));
  package.add_file("manifests/2024-03-05.json", "manifests/2024-03-05.json", Bytes{'{', '}'});
  return package;
}

class NativeDatasetTest : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return temp.path() / "native-datasets"; }
  NativeDatasetRegistry open() {
    // A helper that returns a value cannot use ASSERT, so a failure is recorded with EXPECT and an
    // empty registry goes back to the test. import() does the same with its summary.
    auto registry = open_native_registry(root(), keys);
    EXPECT_TRUE(registry) << (registry ? "" : registry.error());
    return registry ? std::move(*registry) : NativeDatasetRegistry{};
  }
  NativeImportSummary import(const NativeDatasetRegistry& registry, TestPackage package) {
    auto summary = import_native_dataset(registry, package.build());
    EXPECT_TRUE(summary) << (summary ? "" : summary.error());
    return summary ? *summary : NativeImportSummary{};
  }
  std::vector<std::string> bundle_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root() / "bundles"))
      names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order; sorting lets tests compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  corvane::testing::TempDir temp;
  // Held in the base fixture, so it is destroyed after any registry that a derived fixture keeps
  // as a member.
  MemoryKeyStore keys;
};

}  // namespace corvane::native::testing
