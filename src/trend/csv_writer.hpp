#pragma once
// Writing CSV files: fields separated by commas, records ended by LF, a field quoted (and
// its quotes doubled) only when it holds a comma, a quote, a CR or an LF. Output goes
// through a buffer of the size given; nothing reaches the file before the buffer fills or
// `flush` is called. Errors are the system's text ("No space left on device (os error 28)").

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::trend {

class CsvWriter {
 public:
  // Creates or truncates the file.
  static Result<CsvWriter> create(const std::filesystem::path& path, std::size_t buffer_size);

  CsvWriter(CsvWriter&& other) noexcept;
  CsvWriter& operator=(CsvWriter&& other) noexcept;
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;
  // Closes the file; what is still buffered is lost (call flush first).
  ~CsvWriter();

  // Bytes as they are, such as a byte-order mark.
  Status write_raw(std::string_view bytes);
  Status write_record(std::span<const std::string_view> fields);
  Status write_record(std::initializer_list<std::string_view> fields) {
    return write_record(std::span<const std::string_view>(fields.begin(), fields.size()));
  }
  // Hands the buffer to the file.
  Status flush();
  // Flushes, then makes the file's data durable on disk.
  Status sync();
  Status close();

 private:
  CsvWriter(int fd, std::size_t buffer_size);
  Status write_field(std::string_view field);
  Status put(std::string_view bytes);

  int fd_ = -1;
  std::string buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace corvane::trend
