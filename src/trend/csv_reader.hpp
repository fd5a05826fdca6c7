#pragma once
// Reading trend CSV files: comma-separated fields, double quotes around a field that holds
// commas, quotes or line breaks (a quote inside written twice), records ended by LF, CR or
// CRLF, a UTF-8 byte-order mark at the start skipped, empty lines skipped, white space
// around every field trimmed. Records may have any number of fields. The text must be
// UTF-8: a record that is not fails with a message naming its line. A record costs memory
// of about the size of the fields kept (the text grows as a string does, to at most twice);
// fields not kept cost no memory, and no more time than a pass over their bytes.
//
//   auto reader = CsvReader::open(path);
//   if (!reader) return Err(reader.error());
//   CsvRecord record;
//   while (true) {
//     auto more = reader->next(record);
//     if (!more) return Err(more.error());
//     if (!*more) break;
//     use(record.field(0));
//   }

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvane::trend {

// How far a record is read at most (see `CsvReader::limit_records`).
struct CsvRecordLimits {
  std::size_t fields = static_cast<std::size_t>(-1);
  std::size_t field_bytes = static_cast<std::size_t>(-1);
};

// One record's fields, valid until the record is read into again.
class CsvRecord {
 public:
  // Where the reading of a record stopped short of its end: `fields`, at a field past the
  // limit (the fields before it are held); `field_bytes`, inside a kept field longer than
  // the limit (held last, as its first bytes up to the limit).
  enum class Cut { none, fields, field_bytes };

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view field(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
  }
  std::vector<std::string> to_strings() const;
  // The line of the input on which the record began, from 1.
  std::uint64_t line() const { return line_; }
  // How many fields the input's record has: `size()` and those not kept (see
  // `CsvReader::keep_fields`).
  std::size_t fields_read() const { return ends_.size() + passed_over_; }
  Cut cut() const { return cut_; }

 private:
  friend class CsvReader;
  std::string text_;               // the fields' decoded bytes, one after the other
  std::vector<std::size_t> ends_;  // end offset of each field in text_
  std::size_t passed_over_ = 0;    // fields read but not kept
  std::uint64_t line_ = 0;
  Cut cut_ = Cut::none;
};

class CsvReader {
 public:
  static constexpr std::size_t k_buffer_size = 65536;

  // Errors carry the system's text ("No such file or directory").
  static Result<CsvReader> open(const std::filesystem::path& path);
  // Reads from memory instead of a file (the text must outlive the reader).
  static CsvReader from_text(std::string_view text);

  CsvReader(CsvReader&&) noexcept = default;
  CsvReader& operator=(CsvReader&&) noexcept = default;
  ~CsvReader() = default;

  // Reads the next record into `record`: true when one was read, false at the end of the
  // input. Errors: a read failure, text that is not UTF-8, a quoted field left open at the
  // end of the input.
  Result<bool> next(CsvRecord& record);
  // Keeps at most the first `count` fields of each record read from now on; the others are
  // read over without being held (nor checked as UTF-8), so that a record's memory is
  // bounded by what its reader uses, whatever the length of the line.
  void keep_fields(std::size_t count) { kept_fields_ = count; }
  // Reads each record from now on no further than `limits`: at the start of a field past
  // `limits.fields`, or at the first byte that makes a kept field's text (white space around
  // it aside) longer than `limits.field_bytes`, the record ends, its `cut()` says where, and
  // nothing after that point is read: the record costs the limits, not the line. The reader
  // then reads no further (`next()` fails).
  void limit_records(CsvRecordLimits limits) { limits_ = limits; }
  // Whether the input itself could not be read (not a bad record): reading on gets the
  // same failure again.
  bool read_failed() const { return read_failed_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const;
  };
  CsvReader() = default;
  // Makes at least one unread byte available; false at the end of the input.
  Result<bool> fill();
  // Takes `count` unread bytes, counting the line breaks among them.
  void consume(std::size_t count);
  // Reads a record that holds no quote and ends in the window at once, or is cut within
  // it; false (nothing taken) for any other.
  bool take_plain_record(CsvRecord& record);
  // Ends `record` where a limit stopped it; true.
  bool cut_short(CsvRecord& record, CsvRecord::Cut where);
  // True, or the error of a field that is not UTF-8 (the one a cut left short aside).
  static Result<bool> checked_utf8(const CsvRecord& record);

  std::unique_ptr<std::FILE, FileCloser> file_;
  std::unique_ptr<char[]> buffer_;
  std::string_view window_;  // unread input
  bool at_start_ = true;
  bool read_failed_ = false;
  bool last_was_cr_ = false;  // a CR ended the last record: a following LF belongs to it
  std::size_t kept_fields_ = static_cast<std::size_t>(-1);
  CsvRecordLimits limits_;
  std::uint64_t cut_line_ = 0;  // the line of the record a limit cut, from 1
  std::uint64_t line_ = 1;
};

// Trims ASCII white space (space, tab, CR, LF, vertical tab, form feed) from both ends.
std::string_view trim_ascii(std::string_view text);

}  // namespace corvane::trend
