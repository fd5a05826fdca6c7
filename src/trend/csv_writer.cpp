#include "trend/csv_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace corvane::trend {

bool csv_field_needs_quotes(std::string_view field) {
  return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

CsvWriter::CsvWriter(int fd, std::size_t buffer_size) : fd_(fd), capacity_(buffer_size) {
  buffer_.reserve(capacity_);
}

Status CsvWriter::write_raw(std::string_view bytes) {
  buffer_.append(bytes);
  return spill_if_full();
}

Status CsvWriter::write_record(std::span<const std::string_view> fields) {
  if (!field_count_) field_count_ = fields.size();
  if (fields.size() != *field_count_) {
    return Err(fmt::format("found record with {} fields, but the previous record has {} fields",
                           fields.size(), *field_count_));
  }
  bool first = true;
  for (const auto field : fields) {
    if (!first) buffer_.push_back(',');
    first = false;
    if (!csv_field_needs_quotes(field)) {
      buffer_.append(field);
      continue;
    }
    buffer_.push_back('"');
    for (const char c : field) {
      if (c == '"') buffer_.push_back('"');
      buffer_.push_back(c);
    }
    buffer_.push_back('"');
  }
  buffer_.push_back('\n');
  return spill_if_full();
}

Status CsvWriter::spill_if_full() {
  if (buffer_.size() < capacity_) return {};
  return flush();
}

Status CsvWriter::flush() {
  std::size_t written = 0;
  while (written < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      // What could not be written stays buffered; the export is abandoned anyway.
      buffer_.erase(0, written);
      return Err(fmt::format("{} (os error {})", std::generic_category().message(code), code));
    }
    written += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

}  // namespace corvane::trend
