#pragma once
// The ZIP container of a native package, written member after member: every member
// stored (no compression, no ZIP encryption), dated 1980-01-01 00:00:00, mode 0644, with
// ZIP64 size fields, and no archive comment, so two exports of the same data give the same
// bytes. Writes go through one 8 KiB buffer; a member's CRC and sizes are filled in once
// its bytes are written. Member names must be unique.
//
// Errors carry the package's own words ("Failed to add native package entry: ...").

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/crypto/bytes.hpp"
#include "core/result.hpp"

namespace corvane::native {

class PackageZipWriter {
 public:
  // Creates or truncates the file.
  static Result<PackageZipWriter> create(const std::filesystem::path& path);
  PackageZipWriter(PackageZipWriter&& other) noexcept;
  PackageZipWriter& operator=(PackageZipWriter&&) = delete;
  PackageZipWriter(const PackageZipWriter&) = delete;
  ~PackageZipWriter();

  // An in-memory member.
  Status add_member(std::string_view name, crypto::ByteView bytes);
  // A member copied from a file on disk.
  Status add_file(std::string_view name, const std::filesystem::path& staged);
  // Central directory and end records, flushed, synced and closed.
  Status finish();

 private:
  struct Entry {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
  };

  explicit PackageZipWriter(int fd) : fd_(fd) {}
  Result<std::size_t> start_member(std::string_view name);
  Status put(crypto::ByteView bytes);
  Status flush();
  Status end_member(std::size_t index);

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t written_ = 0;  // bytes of the archive so far, buffered ones included
  std::vector<Entry> entries_;
  std::unordered_set<std::string> names_;
};

}  // namespace corvane::native
