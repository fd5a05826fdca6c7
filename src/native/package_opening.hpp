#pragma once
// Opening a native package read-only: its manifest read within its size limit, parsed
// and validated, and its ZIP entries proved to be exactly the ones the manifest names.
// Also the inspection the user interface shows before unlocking, and the verification of
// one listed public file for the importer. Nothing here decrypts or writes anything.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "records/native/bundle_manifest.hpp"
#include "records/native/native_commands.hpp"

struct zip;

namespace corvane::native {

inline constexpr std::uint64_t k_manifest_size_limit = 4 * 1024 * 1024;
inline constexpr std::string_view k_zip_not_found = "specified file not found in archive";

// A read-only ZIP archive over an open package file; closes the file when destroyed.
// One user at a time.
class PackageArchive {
 public:
  explicit PackageArchive(zip* archive) : archive_(archive) {}
  ~PackageArchive();
  PackageArchive(const PackageArchive&) = delete;
  PackageArchive& operator=(const PackageArchive&) = delete;

  std::uint64_t entry_count() const;
  // The raw name of entry `index`, or the reader's error text.
  Result<std::string> entry_name(std::uint64_t index) const;
  // Whether entry `index` can be opened for reading (else the reader's text).
  Status check_openable(std::uint64_t index) const;
  // The index of the entry with exactly this name, or "specified file not found in archive".
  Result<std::uint64_t> locate(std::string_view name) const;
  // The declared uncompressed size of entry `index`.
  Result<std::uint64_t> declared_size(std::uint64_t index) const;
  // An open entry, read in pieces.
  class Entry;
  Result<std::unique_ptr<Entry>> open(std::uint64_t index) const;

 private:
  zip* archive_;
};

class PackageArchive::Entry {
 public:
  explicit Entry(void* file) : file_(file) {}
  ~Entry();
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  // Bytes placed in `buffer`, 0 at the end, or the reader's error text.
  Result<std::size_t> read(std::uint8_t* buffer, std::size_t size);

 private:
  void* file_;
};

struct OpenedNativePackage {
  records::NativeBundleManifest manifest;
  std::shared_ptr<PackageArchive> archive;
  std::vector<std::uint8_t> manifest_bytes;
};

// Opens, reads, validates and matches; every failure closes the file.
Result<OpenedNativePackage> open_native_package(const std::string& path);
// What the package is, without unlocking it; the file is closed before this returns.
Result<records::NativeBundleInfo> inspect_native_package(const std::string& path);
// One listed public file checked against its size and digest (and, for a day manifest,
// its anonymous topic form): its bytes.
Result<std::vector<std::uint8_t>> verify_package_files(
    const records::NativeBundleManifest& manifest, PackageArchive& archive,
    const records::NativeBundleFile& file);
std::unordered_map<std::uint16_t, records::AnonymousTopic> index_anonymous_topics(
    const std::vector<records::AnonymousTopic>& topics);

}  // namespace corvane::native
