#pragma once
// Our CSV writer: fields separated by ",", a field quoted only when it holds a comma, a
// double quote, a carriage return or a line feed (inner quotes doubled), records ended by a
// single line feed, every record with as many fields as the first. Texts are written as
// their bytes, unchanged. Output goes to a file descriptor through one large buffer.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::trend {

class CsvWriter {
 public:
  static constexpr std::size_t k_default_buffer = 256 * 1024;

  // `fd` stays owned by the caller and must outlive the writer.
  explicit CsvWriter(int fd, std::size_t buffer_size = k_default_buffer);

  // Bytes that are not a record, such as a byte-order mark, written as they are.
  Status write_raw(std::string_view bytes);
  // Errors: "found record with <n> fields, but the previous record has <m> fields", or the
  // system's description of a failed write.
  Status write_record(std::span<const std::string_view> fields);
  Status write_record(std::initializer_list<std::string_view> fields) {
    return write_record(std::span<const std::string_view>(fields.begin(), fields.size()));
  }
  // Writes out everything buffered.
  Status flush();

 private:
  Status spill_if_full();

  int fd_;
  std::size_t capacity_;
  std::string buffer_;
  std::optional<std::size_t> field_count_;
};

// Whether `field` must be quoted in this dialect.
bool csv_field_needs_quotes(std::string_view field);

}  // namespace corvane::trend
