#pragma once
// The source a record is read from. Record and value codecs are written once against this
// interface; `TextReader`, `ValueReader` and `BufferedReader` give the three sources their own
// differences (positions, key order, repeated keys, the over-long array texts).
//
// Protocol for arrays and objects: `begin` (which also refuses any other kind of value with
// the invalid-type error), then `next_element` or `next_key` until they answer no more, each
// element or member value read with one read call or `skip`, then `end` with the outcome of
// the content. `end` must be called once `begin` succeeded, also when the content failed: the
// text source finishes the bracket first, which places the error as the rules state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/buffered.hpp"
#include "records/error.hpp"

namespace corvane::records {

enum class Shape { array, object };
enum class Accept { array, object, both };

struct Number {
  enum class Kind { unsigned_integer, signed_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string found() const;  // "integer `5`", "floating point `2.5`"
};

class Reader {
 public:
  virtual ~Reader() = default;

  // Null: consumes it and answers true; any other value is left in place (false).
  virtual ReadResult<bool> read_null() = 0;
  virtual ReadResult<std::string> read_string(std::string_view expected) = 0;
  virtual ReadResult<bool> read_bool(std::string_view expected) = 0;
  // Any number; `single_precision` reads it as a float would be read (for f32 fields).
  virtual ReadResult<Number> read_number(std::string_view expected,
                                         bool single_precision = false) = 0;
  virtual ReadResult<nlohmann::json> read_any() = 0;
  virtual ReadResult<Buffered> read_buffered() = 0;
  virtual ReadStatus skip() = 0;
  // A variant without content: a string, or an object of one member whose value is null.
  // Answers the index into `names`.
  virtual ReadResult<std::size_t> read_unit_variant(std::span<const std::string_view> names) = 0;

  virtual ReadResult<Shape> begin(Accept accept, std::string_view expected) = 0;
  virtual ReadResult<bool> next_element() = 0;
  virtual ReadResult<std::optional<std::string>> next_key() = 0;
  virtual ReadStatus end(ReadStatus content) = 0;

  // An error about the value just read (out of range, unknown variant): from JSON text it
  // carries the position right after that value.
  virtual ReadError error_here(std::string message) const = 0;
};

}  // namespace corvane::records
