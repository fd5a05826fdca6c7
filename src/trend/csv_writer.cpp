/*
 * Writes CSV records to a file descriptor through a buffer in memory. write_record passes each
 * field through write_field, which quotes where needed, to put, which flushes the buffer when the
 * next bytes would not fit. A write error can therefore surface in a later call than the one that
 * supplied the bytes, so the result of the last flush, sync or close matters as well.
 */
#include "trend/csv_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.hpp"

namespace corvane::trend {
namespace {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(platform::os_error_text(errno));
    }
    // Treated as an error, as the loop might otherwise never end.
    if (n == 0) return Err(platform::os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool needs_quotes(std::string_view field) {
  return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

}  // namespace

Result<CsvWriter> CsvWriter::create(const std::filesystem::path& path, std::size_t buffer_size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err(platform::os_error_text(errno));
  return CsvWriter(fd, buffer_size);
}

CsvWriter::CsvWriter(int fd, std::size_t buffer_size) : fd_(fd), capacity_(buffer_size) {
  buffer_.reserve(buffer_size);
}

// Leaves -1 in other, so that the descriptor has one owner and is closed once.
CsvWriter::CsvWriter(CsvWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_) {}

CsvWriter& CsvWriter::operator=(CsvWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    capacity_ = other.capacity_;
  }
  return *this;
}

CsvWriter::~CsvWriter() {
  if (fd_ >= 0) ::close(fd_);
}

// Flushing first keeps the bytes in order. With a capacity of 10 and 8 bytes held, 5 more flush
// the 8 and are then buffered, while 12 go straight to the file.
Status CsvWriter::put(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > capacity_) {
    if (auto flushed = flush(); !flushed) return flushed;
    if (bytes.size() > capacity_) return write_all(fd_, bytes);
  }
  buffer_.append(bytes);
  return {};
}

Status CsvWriter::write_raw(std::string_view bytes) { return put(bytes); }

Status CsvWriter::write_field(std::string_view field) {
  if (!needs_quotes(field)) return put(field);
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return put(quoted);
}

Status CsvWriter::write_record(std::span<const std::string_view> fields) {
  // A lone empty field is quoted, so that the record is not an empty line.
  if (fields.size() == 1 && fields.front().empty()) return put("\"\"\n");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      if (auto sep = put(","); !sep) return sep;
    }
    if (auto written = write_field(fields[i]); !written) return written;
  }
  return put("\n");
}

Status CsvWriter::flush() {
  if (fd_ < 0) return Err(platform::os_error_text(EBADF));
  auto written = write_all(fd_, buffer_);
  // Cleared after a failure too: part of it may have reached the file, and another flush would
  // write that part twice.
  buffer_.clear();
  return written;
}

Status CsvWriter::sync() {
  if (auto flushed = flush(); !flushed) return flushed;
  if (::fsync(fd_) != 0) return Err(platform::os_error_text(errno));
  return {};
}

// Gives up the descriptor even when the flush fails, and reports that error first. Closing again
// does nothing and succeeds.
Status CsvWriter::close() {
  if (fd_ < 0) return {};
  auto flushed = flush();
  const int rc = ::close(std::exchange(fd_, -1));
  if (!flushed) return flushed;
  if (rc != 0) return Err(platform::os_error_text(errno));
  return {};
}

}  // namespace corvane::trend
