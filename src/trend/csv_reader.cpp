#include "trend/csv_reader.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/connection_settings.hpp"
#include "platform/os_error.hpp"
#include "platform/user_files.hpp"

namespace corvane::trend {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Bytes that end a run of plain field text outside quotes.
constexpr std::array<bool, 256> k_unquoted_stops = [] {
  std::array<bool, 256> stops{};
  stops[static_cast<unsigned char>(',')] = true;
  stops[static_cast<unsigned char>('\n')] = true;
  stops[static_cast<unsigned char>('\r')] = true;
  return stops;
}();

// Bytes that end a run of text in a record without quotes: what else a record holds is
// left to the general reading.
enum class PlainStop : unsigned char { none, comma, line_break, quote };
constexpr std::array<PlainStop, 256> k_plain_stops = [] {
  std::array<PlainStop, 256> stops{};
  stops[static_cast<unsigned char>(',')] = PlainStop::comma;
  stops[static_cast<unsigned char>('\n')] = PlainStop::line_break;
  stops[static_cast<unsigned char>('\r')] = PlainStop::line_break;
  stops[static_cast<unsigned char>('"')] = PlainStop::quote;
  return stops;
}();

bool all_ascii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return (any & 0x80) == 0;
}

}  // namespace

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string> CsvRecord::to_strings() const {
  std::vector<std::string> fields;
  fields.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) fields.emplace_back(field(i));
  return fields;
}

void CsvReader::FileCloser::operator()(std::FILE* file) const { std::fclose(file); }

Result<CsvReader> CsvReader::open(const std::filesystem::path& path) {
  auto opened = platform::open_regular_file(path);
  if (!opened) return Err(std::move(opened).error());
  std::FILE* file = ::fdopen(opened->get(), "rb");
  if (file == nullptr) return Err(platform::os_error_text(errno));
  (void)opened->release();
  CsvReader reader;
  reader.file_.reset(file);
  reader.buffer_ = std::make_unique<char[]>(k_buffer_size);
  return reader;
}

CsvReader CsvReader::from_text(std::string_view text) {
  CsvReader reader;
  reader.window_ = text;
  return reader;
}

Result<bool> CsvReader::fill() {
  if (!window_.empty()) return true;
  if (!file_) return false;
  const std::size_t got = std::fread(buffer_.get(), 1, k_buffer_size, file_.get());
  if (got == 0) {
    if (std::ferror(file_.get()) != 0) {
      read_failed_ = true;
      return Err(platform::os_error_text(EIO));
    }
    return false;
  }
  window_ = std::string_view(buffer_.get(), got);
  return true;
}

void CsvReader::consume(std::size_t count) {
  // Line breaks are counted as CR, LF or CRLF, each once, wherever they stand.
  for (std::size_t i = 0; i < count; ++i) {
    const char c = window_[i];
    if (c == '\n') {
      if (!last_was_cr_) ++line_;
      last_was_cr_ = false;
    } else {
      if (c == '\r') ++line_;
      last_was_cr_ = c == '\r';
    }
  }
  window_.remove_prefix(count);
}

bool CsvReader::take_plain_record(CsvRecord& record) {
  // Split at the commas in one pass up to the line break; a quote, or the window's end
  // before the break, leaves the record to the general reading.
  const char* const begin = window_.data();
  const std::size_t size = window_.size();
  std::size_t field = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const PlainStop stop = k_plain_stops[static_cast<unsigned char>(begin[i])];
    if (stop == PlainStop::none) continue;
    if (stop == PlainStop::quote) break;
    if (record.ends_.size() < kept_fields_) {
      const std::string_view text = trim_ascii(std::string_view(begin + field, i - field));
      const bool too_long = text.size() > limits_.field_bytes;
      record.text_.append(too_long ? text.substr(0, limits_.field_bytes) : text);
      record.ends_.push_back(record.text_.size());
      if (too_long) return cut_short(record, CsvRecord::Cut::field_bytes);
    } else {
      ++record.passed_over_;
    }
    field = i + 1;
    if (stop == PlainStop::line_break) {
      // The record's text holds no line break, and it is not empty.
      last_was_cr_ = false;
      window_.remove_prefix(i);
      consume(1);
      return true;
    }
    if (record.fields_read() == limits_.fields) return cut_short(record, CsvRecord::Cut::fields);
  }
  record.text_.clear();
  record.ends_.clear();
  record.passed_over_ = 0;
  return false;
}

bool CsvReader::cut_short(CsvRecord& record, CsvRecord::Cut where) {
  record.cut_ = where;
  cut_line_ = record.line_;
  return true;
}

Result<bool> CsvReader::next(CsvRecord& record) {
  if (cut_line_ != 0)
    return Err("CSV record on line " + std::to_string(cut_line_) + " was not read to its end");
  record.text_.clear();
  record.ends_.clear();
  record.passed_over_ = 0;
  record.cut_ = CsvRecord::Cut::none;
  // Whether the field being read is kept; the text of one that is not is never appended.
  bool keep = kept_fields_ > 0;
  auto finish_field = [&record, &keep, this] {
    if (!keep) {
      ++record.passed_over_;
      return;
    }
    keep = record.ends_.size() + 1 < kept_fields_;
    const std::size_t begin = record.ends_.empty() ? 0 : record.ends_.back();
    while (record.text_.size() > begin && is_ascii_space(record.text_.back()))
      record.text_.pop_back();
    record.ends_.push_back(record.text_.size());
  };
  // Appends to the field being kept, its leading white space left out; false when that
  // passes the byte limit: the field is then held up to the limit.
  auto hold = [&record, this](std::string_view run) {
    const std::size_t begin = record.ends_.empty() ? 0 : record.ends_.back();
    if (record.text_.size() == begin) {
      while (!run.empty() && is_ascii_space(run.front())) run.remove_prefix(1);
    }
    const std::size_t room = limits_.field_bytes - (record.text_.size() - begin);
    if (run.size() <= room) {
      record.text_.append(run);
      return true;
    }
    record.text_.append(run.substr(0, room));
    // White space past the limit is trimmed away unless more text follows it.
    return trim_ascii(run.substr(room)).empty();
  };
  auto cut_long_field = [&record, this] {
    record.ends_.push_back(record.text_.size());
    cut_short(record, CsvRecord::Cut::field_bytes);
    return checked_utf8(record);
  };

  // Empty lines hold no record; the LF of a CRLF that ended the last record is one too.
  for (;;) {
    auto more = fill();
    if (!more) return Err(std::move(more).error());
    if (!*more) return false;
    if (at_start_) {
      at_start_ = false;
      if (window_.starts_with("\xEF\xBB\xBF")) window_.remove_prefix(3);
      continue;
    }
    const char c = window_.front();
    if (c != '\n' && c != '\r') break;
    consume(1);
  }
  record.line_ = line_;
  if (take_plain_record(record)) return checked_utf8(record);

  enum class State { field_start, plain, quoted, after_quote };
  State state = State::field_start;
  std::uint64_t quote_line = 0;
  for (;;) {
    auto more = fill();
    if (!more) return Err(std::move(more).error());
    if (!*more) {
      if (state == State::quoted)
        return Err("CSV quoted field opened on line " + std::to_string(quote_line) +
                   " is never closed");
      finish_field();
      break;
    }
    if (!keep && (state == State::field_start || state == State::plain)) {
      // Fields not kept are only counted: a run of them goes by in one pass, up to a line
      // break, a quote that opens a field or the window's end.
      bool at_field_start = state == State::field_start;
      const char* const bytes = window_.data();
      const std::size_t size = window_.size();
      const std::size_t commas_to_cut = limits_.fields - record.fields_read();
      std::size_t commas = 0;
      std::size_t i = 0;
      for (; i < size; ++i) {
        const char c = bytes[i];
        if (c == ',') {
          at_field_start = true;
          if (++commas == commas_to_cut) break;
        } else if (c == '\n' || c == '\r') {
          break;
        } else if (at_field_start && c != ' ' && c != '\t') {
          if (c == '"') break;
          at_field_start = false;
        }
      }
      record.passed_over_ += commas;
      if (commas == commas_to_cut) {
        cut_short(record, CsvRecord::Cut::fields);
        return checked_utf8(record);
      }
      window_.remove_prefix(i);  // no line break in it
      if (i > 0) last_was_cr_ = false;
      state = at_field_start ? State::field_start : State::plain;
      if (window_.empty()) continue;
    }
    if (state == State::field_start) {
      // White space before an opening quote would be trimmed anyway.
      const char c = window_.front();
      if (c == ' ' || c == '\t') {
        consume(1);
      } else if (c == '"') {
        quote_line = line_;
        consume(1);
        state = State::quoted;
      } else {
        state = State::plain;
      }
      continue;
    }
    if (state == State::after_quote) {
      // A quote after a closing quote is an escaped quote; anything else is plain text
      // up to the next separator.
      if (window_.front() == '"') {
        if (keep && !hold("\"")) return cut_long_field();
        consume(1);
        state = State::quoted;
      } else {
        state = State::plain;
      }
      continue;
    }
    if (state == State::quoted) {
      const auto close = window_.find('"');
      const std::size_t run = close == std::string_view::npos ? window_.size() : close;
      if (keep && !hold(window_.substr(0, run))) return cut_long_field();
      consume(run);
      if (close != std::string_view::npos) {
        consume(1);
        state = State::after_quote;
      }
      continue;
    }
    std::size_t run = 0;
    while (run < window_.size() && !k_unquoted_stops[static_cast<unsigned char>(window_[run])])
      ++run;
    if (keep && !hold(window_.substr(0, run))) return cut_long_field();
    window_.remove_prefix(run);  // no line break in it
    if (run > 0) last_was_cr_ = false;
    if (window_.empty()) continue;
    const char stop = window_.front();
    consume(1);
    finish_field();
    if (stop != ',') break;
    if (record.fields_read() == limits_.fields) {
      cut_short(record, CsvRecord::Cut::fields);
      break;
    }
    state = State::field_start;
  }

  return checked_utf8(record);
}

Result<bool> CsvReader::checked_utf8(const CsvRecord& record) {
  if (!all_ascii(record.text_)) {
    // A field cut at its byte limit may end inside a character.
    const std::size_t whole = record.size() - (record.cut_ == CsvRecord::Cut::field_bytes ? 1 : 0);
    for (std::size_t i = 0; i < whole; ++i) {
      if (auto bad = platform::utf8_error(record.field(i)))
        return Err("CSV record on line " + std::to_string(record.line_) + ", field " +
                   std::to_string(i + 1) + ": " + *bad);
    }
  }
  return true;
}

}  // namespace corvane::trend
