#pragma once
// Where a record is written: a token sink with three forms. `TextWriter` gives compact or
// indented JSON text (two spaces a level, no line break after the outermost value);
// `ValueWriter` gives a parsed value whose objects keep their keys in the written
// order (a record's declared order).
// Writing never fails.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::records {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void write_null() = 0;
  virtual void write_bool(bool v) = 0;
  virtual void write_unsigned(std::uint64_t v) = 0;
  virtual void write_signed(std::int64_t v) = 0;
  virtual void write_double(double v) = 0;  // non-finite values are written as null
  virtual void write_float(float v) = 0;
  // A number in a fixed written form of the caller's (e.g. "1.50"): text written as given,
  // a parsed value holds the double it reads as.
  virtual void write_number_text(std::string_view text) = 0;
  virtual void write_string(std::string_view v) = 0;
  virtual void begin_object() = 0;
  virtual void write_key(std::string_view key) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
};

// Writes a parsed value as it stands (objects in their byte order of keys).
void write_parsed(Writer& w, const nlohmann::json& v);

// Appends `v` as a JSON string: \" \\ \b \t \n \f \r, other characters below U+0020 as
// \u00XX in lower case, everything else (the slash, U+007F, non-ASCII) unchanged.
void append_json_string(std::string& out, std::string_view v);

class TextWriter final : public Writer {
 public:
  enum class Style { compact, indented };
  explicit TextWriter(Style style) : style_(style) {}
  // Writes over `buffer`, so that a text of its size takes no new memory. The buffer may
  // hold an earlier text: what the new one does not overwrite is wiped, and so is the
  // whole buffer when the text outgrows it.
  TextWriter(Style style, std::string buffer);

  void write_null() override;
  void write_bool(bool v) override;
  void write_unsigned(std::uint64_t v) override;
  void write_signed(std::int64_t v) override;
  void write_double(double v) override;
  void write_float(float v) override;
  void write_number_text(std::string_view text) override;
  void write_string(std::string_view v) override;
  void begin_object() override;
  void write_key(std::string_view key) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;

  // Writes `value` as it stands: a value that a writer of this style wrote at the same
  // depth, so that the text reads as if it had been written again.
  void write_verbatim(std::string_view value);

  // Room for a text of about `bytes`, so that a large text grows without copies.
  void reserve(std::size_t bytes);
  // The text written so far.
  std::string_view written() const { return {out_.data(), size_}; }
  std::string take();

 private:
  // At least `bytes` writable bytes at the end of the text.
  char* room(std::size_t bytes) {
    if (out_.size() - size_ < bytes) grow(bytes);
    return out_.data() + size_;
  }
  void grow(std::size_t bytes);
  // The room made `bytes`, which is at least the size of the text.
  void resize_to(std::size_t bytes);
  void put(char c);
  void put(std::string_view text);
  void put_string(std::string_view v);
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void new_line();

  Style style_;
  // The text is its first `size_` bytes; the rest is room already made for it, so that
  // each token is written through a pointer.
  std::string out_;
  std::size_t size_ = 0;
  struct Level {
    bool has_members = false;
    bool is_object = false;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
  // Whether the buffer came from the caller and is wiped wherever the text leaves it.
  bool wipes_ = false;
};

class ValueWriter final : public Writer {
 public:
  void write_null() override { put(nullptr); }
  void write_bool(bool v) override { put(v); }
  void write_unsigned(std::uint64_t v) override { put(v); }
  void write_signed(std::int64_t v) override;
  void write_double(double v) override;
  void write_float(float v) override { write_double(static_cast<double>(v)); }
  void write_number_text(std::string_view text) override;
  void write_string(std::string_view v) override { put(std::string(v)); }
  void begin_object() override;
  void write_key(std::string_view key) override { key_ = std::string(key); }
  void end_object() override { close(); }
  void begin_array() override;
  void end_array() override { close(); }

  nlohmann::ordered_json take() { return std::move(root_); }

 private:
  void put(nlohmann::ordered_json v);
  void close();

  nlohmann::ordered_json root_;
  std::vector<nlohmann::ordered_json*> stack_;
  std::string key_;
};

}  // namespace corvane::records
