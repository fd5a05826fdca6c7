#pragma once
// The JSON text source: a pull tokenizer over the text's UTF-8 bytes. It never recurses on
// values it skips, and arrays and objects it reads may nest at most 127 levels, so no input
// can exhaust the stack. Every error carries the position the reader had reached.

#include <cstddef>
#include <string_view>
#include <vector>

#include "records/reader.hpp"

namespace corvane::records {

class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  ReadResult<bool> read_null() override;
  ReadResult<std::string> read_string(std::string_view expected) override;
  ReadResult<bool> read_bool(std::string_view expected) override;
  ReadResult<Number> read_number(std::string_view expected, bool single_precision) override;
  ReadResult<nlohmann::json> read_any() override;
  ReadResult<Buffered> read_buffered() override;
  ReadStatus skip() override;
  ReadResult<std::size_t> read_unit_variant(std::span<const std::string_view> names) override;

  ReadResult<Shape> begin(Accept accept, std::string_view expected) override;
  ReadResult<bool> next_element() override;
  ReadResult<std::optional<std::string>> next_key() override;
  ReadStatus end(ReadStatus content) override;

  ReadError error_here(std::string message) const override;

  // After the top-level value: only white space may follow.
  ReadStatus finish();
  // Gives an error without position the reader's current position.
  ReadError placed(ReadError e) const;

 private:
  struct Frame {
    Shape shape;
    bool first = true;
  };

  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  int peek_or_null() const {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : 0;
  }
  int next_char() { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : -1; }
  void eat() { ++pos_; }
  int skip_white_space();

  TextPosition position_of(std::size_t index) const;
  ReadError error(std::string_view message) const;       // at the current byte
  ReadError peek_error(std::string_view message) const;  // at the byte just peeked

  ReadStatus take_colon();
  ReadStatus parse_colon();
  ReadStatus parse_ident(std::string_view rest);
  ReadResult<Number> parse_integer(bool positive, bool single_precision);
  ReadResult<std::string> parse_string_body();
  ReadStatus skip_string_body();
  ReadStatus parse_escape(std::string& out);
  ReadResult<unsigned> decode_hex_escape();
  ReadStatus end_seq();
  ReadStatus end_map();
  ReadError peek_invalid_type(std::string_view expected);
  ReadStatus enter();  // takes one nesting level for the bracket peeked
  template <class Build>
  ReadResult<typename Build::Value> read_tree(Build& build);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = 128;
  bool colon_pending_ = false;
  std::vector<Frame> frames_;
};

}  // namespace corvane::records
