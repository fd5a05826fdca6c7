/*
 * Writes a ZIP archive of uncompressed members, always in ZIP64 form. Each member gets a header
 * with blank checksum and sizes, then its data, and end_member patches the real values in place.
 * Output passes through one buffer, with written_ as the logical end of the archive, and entries_
 * remembers what finish() needs for the central directory. Call create, then add_member or
 * add_file as often as needed, then finish; without finish the file has no directory.
 */
#include "native/package_zip_writer.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "native/errno_text.hpp"

namespace corvane::native {
namespace {

constexpr std::size_t buffer_size = 8192;
constexpr std::uint16_t version_needed = 45;              // ZIP64
constexpr std::uint16_t version_made_by = (3 << 8) | 45;  // Unix
constexpr std::uint16_t dos_time = 0x0000;                // 00:00:00
// The day fills the low 5 bits, the month the next 4 and the year since 1980 the rest: 1 + (1 <<
// 5) = 0x21. A fixed time keeps the archive independent of the clock.
constexpr std::uint16_t dos_date = 0x0021;                // 1980-01-01
constexpr std::uint32_t unix_mode = 0100644;
// In a 32-bit size or offset field this tells readers to take the value from the ZIP64 data
// instead.
constexpr std::uint32_t all_ones = 0xFFFFFFFF;

// Builds a ZIP structure field by field in little-endian order, whatever the host uses:
// u16(0x0102) appends 02 then 01. Each call returns the record, so a chain follows the layout on
// disk.
class Record {
 public:
  Record& u16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Record& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Record& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Record& text(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

std::uint16_t name_flags(std::string_view name) {
  for (unsigned char c : name) {
    // Local and central headers both take their flags from here, so they agree for the same name.
    if (c >= 0x80) return 0x0800;  // UTF-8 name
  }
  return 0;
}

// pwrite leaves the file position alone, so end_member can patch earlier bytes without disturbing
// later writes. Short writes continue from where they stopped, and a write of 0 bytes is an error
// so the loop cannot spin.
Status write_all_at(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Err(n < 0 ? errno_text(errno) : std::string("no bytes written"));
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

Result<PackageZipWriter> PackageZipWriter::create(const std::filesystem::path& path) {
  // An existing file is emptied, but a symbolic link as the last path component is refused.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Err("Failed to create native package: " + errno_text(errno));
  PackageZipWriter writer(fd);
  writer.buffer_.reserve(buffer_size);
  return writer;
}

PackageZipWriter::PackageZipWriter(PackageZipWriter&& other) noexcept
    : fd_(other.fd_),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      entries_(std::move(other.entries_)),
      names_(std::move(other.names_)) {
  // Leaves the source without a descriptor, so just one of the two writers closes it.
  other.fd_ = -1;
}

PackageZipWriter::~PackageZipWriter() {
  // Closing does not flush: bytes still in the buffer are dropped unless finish() has run.
  if (fd_ >= 0) ::close(fd_);
}

Status PackageZipWriter::put(crypto::ByteView bytes) {
  while (!bytes.empty()) {
    // A full buffer is flushed just when more bytes arrive. With 8000 bytes held, a put of 500
    // copies 192, flushes, then buffers the other 308.
    if (buffer_.size() == buffer_size) {
      if (auto st = flush(); !st) return st;
    }
    const std::size_t n = std::min(bytes.size(), buffer_size - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    written_ += n;
  }
  return {};
}

Status PackageZipWriter::flush() {
  // written_ includes the buffered bytes, so the buffer belongs that far back: 10000 written with
  // 1808 held means offset 8192.
  const std::uint64_t at = written_ - buffer_.size();
  if (auto st = write_all_at(fd_, buffer_.data(), buffer_.size(), at); !st) return st;
  buffer_.clear();
  return {};
}

Result<std::size_t> PackageZipWriter::start_member(std::string_view name) {
  if (fd_ < 0) return Err(std::string("Failed to add native package entry: the archive is closed"));
  if (name.empty() || name.size() > 0xFFFF) {
    return Err(std::string("Failed to add native package entry: invalid entry name"));
  }
  // The name stays taken even if the member later fails, so a retry under the same name is
  // refused.
  if (!names_.insert(std::string(name)).second) {
    return Err("Failed to add native package entry: an entry named " + std::string(name) +
               " is already in the archive");
  }
  // written_ is still the position of the header's first byte, which end_member and the central
  // directory both need.
  Entry entry{std::string(name), written_, 0, 0};
  Record header;
  header.u32(0x04034b50).u16(version_needed).u16(name_flags(name)).u16(0).u16(dos_time);
  header.u16(dos_date).u32(0).u32(all_ones).u32(all_ones);
  // The extra field takes 20 bytes: a 2-byte id, a 2-byte length and two 8-byte sizes.
  header.u16(static_cast<std::uint16_t>(name.size())).u16(20).text(name);
  header.u16(0x0001).u16(16).u64(0).u64(0);  // sizes filled in by end_member
  if (auto st = put(header.bytes()); !st) {
    return Err("Failed to write native package entry: " + st.error());
  }
  entries_.push_back(std::move(entry));
  return entries_.size() - 1;
}

Status PackageZipWriter::end_member(std::size_t index) {
  const Entry& entry = entries_[index];
  // The header may still be in the buffer: write it out before patching it on disk.
  if (auto st = flush(); !st) return st;
  Record crc;
  crc.u32(entry.crc);
  // The checksum follows the signature (4 bytes) and five 2-byte fields, hence 14.
  if (auto st = write_all_at(fd_, crc.bytes().data(), 4, entry.offset + 14); !st) return st;
  Record sizes;
  sizes.u64(entry.size).u64(entry.size);
  // The sizes follow the 30-byte fixed header, the name and the 4 bytes of extra id and length.
  // For a 13-byte name in a member at offset 0 that is 47. Both sizes are equal because data is
  // stored uncompressed.
  return write_all_at(fd_, sizes.bytes().data(), 16, entry.offset + 30 + entry.name.size() + 4);
}

Status PackageZipWriter::add_member(std::string_view name, crypto::ByteView bytes) {
  auto index = start_member(name);
  if (!index) return Err(std::move(index).error());
  Entry& entry = entries_[*index];
  if (auto st = put(bytes); !st) return Err("Failed to write native package entry: " + st.error());
  // Size and checksum must be set before end_member, which writes them from the entry.
  entry.size = bytes.size();
  entry.crc = static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
  if (auto st = end_member(*index); !st) {
    return Err("Failed to write native package entry: " + st.error());
  }
  return {};
}

Status PackageZipWriter::add_file(std::string_view name, const std::filesystem::path& staged) {
  auto index = start_member(name);
  if (!index) return Err(std::move(index).error());
  const int in = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Err("Failed to open staged native file: " + errno_text(errno));
  std::array<std::uint8_t, buffer_size> block{};
  std::uint64_t size = 0;
  uLong crc = crc32_z(0, nullptr, 0);
  // Errors in the loop are kept here and break out instead of returning, so the input descriptor
  // is closed on each path.
  Status copied;
  for (;;) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copied = Err(errno_text(errno));
      break;
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    crc = crc32_z(crc, block.data(), got);
    size += got;
    if (auto st = put(crypto::ByteView(block.data(), got)); !st) {
      copied = st;
      break;
    }
  }
  ::close(in);
  if (!copied) return Err("Failed to copy staged native file: " + copied.error());
  entries_[*index].size = size;
  entries_[*index].crc = static_cast<std::uint32_t>(crc);
  if (auto st = end_member(*index); !st) {
    return Err("Failed to copy staged native file: " + st.error());
  }
  return {};
}

Status PackageZipWriter::finish() {
  if (fd_ < 0) return Err(std::string("Failed to finish native package: the archive is closed"));
  // Buffered bytes are part of written_, so this is the directory's true offset without a flush.
  const std::uint64_t directory_offset = written_;
  for (const Entry& e : entries_) {
    Record central;
    central.u32(0x02014b50).u16(version_made_by).u16(version_needed).u16(name_flags(e.name));
    central.u16(0).u16(dos_time).u16(dos_date).u32(e.crc).u32(all_ones).u32(all_ones);
    // The extra field is 28 bytes here: 4 for id and length, then two sizes and the header offset
    // at 8 each.
    central.u16(static_cast<std::uint16_t>(e.name.size())).u16(28).u16(0).u16(0).u16(0);
    // The mode goes in the upper half of the external attributes: octal 0100644 is 0x81A4, giving
    // 0x81A40000.
    central.u32(unix_mode << 16).u32(all_ones).text(e.name);
    central.u16(0x0001).u16(24).u64(e.size).u64(e.size).u64(e.offset);
    if (auto st = put(central.bytes()); !st)
      return Err("Failed to finish native package: " + st.error());
  }
  const std::uint64_t directory_size = written_ - directory_offset;
  const std::uint64_t end64_offset = written_;
  const std::uint64_t count = entries_.size();
  Record end;
  // 44 is the length of what follows the length field itself: 2 + 2 + 4 + 4 and four 8-byte
  // values.
  end.u32(0x06064b50).u64(44).u16(version_made_by).u16(version_needed).u32(0).u32(0);
  end.u64(count).u64(count).u64(directory_size).u64(directory_offset);
  end.u32(0x07064b50).u32(0).u64(end64_offset).u32(1);
  // The classic end record has 16-bit counts, so 70000 entries are written as 0xFFFF and the real
  // number stands in the ZIP64 record.
  const auto short_count = static_cast<std::uint16_t>(count < 0xFFFF ? count : 0xFFFF);
  end.u32(0x06054b50).u16(0).u16(0).u16(short_count).u16(short_count);
  end.u32(directory_size < all_ones ? static_cast<std::uint32_t>(directory_size) : all_ones);
  end.u32(directory_offset < all_ones ? static_cast<std::uint32_t>(directory_offset) : all_ones);
  end.u16(0);
  if (auto st = put(end.bytes()); !st) return Err("Failed to finish native package: " + st.error());
  if (auto st = flush(); !st) return Err("Failed to flush native package: " + st.error());
  // fsync covers just what has been written to the descriptor, so it has to follow the flush.
  if (::fsync(fd_) != 0) return Err("Failed to sync native package: " + errno_text(errno));
  const int fd = fd_;
  // Cleared before close, so the destructor does not close the descriptor again even if close
  // reports an error, and later calls see a closed archive.
  fd_ = -1;
  if (::close(fd) != 0) return Err("Failed to finish native package: " + errno_text(errno));
  return {};
}

}  // namespace corvane::native
