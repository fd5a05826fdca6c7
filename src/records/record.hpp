#pragma once
// The record layer: every JSON record of the system is declared once as a field table and
// read and written here, from and to every source and form, with one set of error texts.
//
// Declaring a record: a plain struct, and `describe_record` beside it (found by argument-
// dependent lookup) listing the fields in declared order. The member's type chooses the value
// type: std::string, bool, the fixed-width integers, double/float, std::vector<T>,
// std::map<std::string, T>, std::optional<T> (optional: null or a missing key is absent),
// nlohmann::json (any JSON value), enumerations with `describe_enum`, and other records.
//
//   struct WidgetSize {
//     std::int32_t width = 0;
//     std::int32_t height = 0;
//     bool operator==(const WidgetSize&) const = default;
//   };
//   inline auto describe_record(std::type_identity<WidgetSize>) {
//     using records::field;
//     return records::record<WidgetSize>("WidgetSize",       // "struct WidgetSize" in errors
//         field("width", &WidgetSize::width),                  // required
//         field("height", &WidgetSize::height));
//   }
//
// Field options, chained: `.alias("selectedGroup")` (a further input key; the declared key and
// an alias together are a duplicate field), `.defaulted()` or `.defaulted(+[] { return T{...}; })`
// (absent key, or an array form that ends early, gives the default), `.omit_when_absent()`
// (an absent optional value leaves its key out instead of writing null), `.with_codec<C>()`
// (another value codec, e.g. `UsizeCodec`, or one of your own with static `read(Reader&)` and
// `write(Writer&, const T&)`). Record options: `.only_object()` (no array form) and
// `.keep_unknown(&T::extra)` (undeclared members kept in a nlohmann::json object and written
// back after the declared ones).
//
// Reading and writing (T any type with a codec: a record, a std::vector of records, ...):
//   from_text<T>(text)      JSON text; errors carry " at line L column C" in `text()`
//   from_value<T>(value)    a parsed value, borrowed (const&) or consumed (&&)
//   from_buffered<T>(b)     a buffered value (the other members of a tagged container)
//   to_compact(v), to_indented(v)   JSON text, keys in declared order
//   to_value(v)             a parsed value (nlohmann::ordered_json), keys in declared order
//   parse_value(text)       JSON text into a parsed value (a repeated key: the later wins)
//
// Unions and other shapes the table cannot say are written as codecs against `Reader` and
// `Writer` (reader.hpp, writer.hpp): tagged.hpp reads internally and adjacently tagged unions;
// an untagged union buffers its value with `Reader::read_buffered` and tries `from_buffered`
// per variant.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/codec.hpp"
#include "records/error.hpp"
#include "records/field_table.hpp"
#include "records/tagged.hpp"
#include "records/text_reader.hpp"
#include "records/value_reader.hpp"
#include "records/writer.hpp"

namespace corvane::records {

using Json = nlohmann::json;

template <class T, class C = Codec<T>>
ReadResult<T> from_text(std::string_view text) {
  TextReader r(text);
  auto v = C::read(r);
  if (!v) return Err(r.placed(std::move(v).error()));
  if (auto st = r.finish(); !st) return Err(std::move(st).error());
  return v;
}

template <class T, class C = Codec<T>>
ReadResult<T> from_value(const Json& value) {
  ValueReader r(value);
  return C::read(r);
}

// Consuming form: the value is read and then given up.
template <class T, class C = Codec<T>>
ReadResult<T> from_value(Json&& value) {
  const Json owned = std::move(value);
  ValueReader r(owned);
  return C::read(r);
}

template <class T, class C = Codec<T>>
ReadResult<T> from_buffered(const Buffered& value) {
  BufferedReader r(value);
  return C::read(r);
}

inline ReadResult<Json> parse_value(std::string_view text) { return from_text<Json>(text); }

template <class T, class C = Codec<T>>
std::string to_compact(const T& v) {
  TextWriter w(TextWriter::Style::compact);
  C::write(w, v);
  return w.take();
}

template <class T, class C = Codec<T>>
std::string to_indented(const T& v) {
  TextWriter w(TextWriter::Style::indented);
  C::write(w, v);
  return w.take();
}

// Keys in the record's declared order: the form a command answers or an event carries.
template <class T, class C = Codec<T>>
nlohmann::ordered_json to_value(const T& v) {
  ValueWriter w;
  C::write(w, v);
  return w.take();
}

// A parsed value written as text (keys in byte order), compact or indented.
std::string compact_text(const Json& v);
std::string indented_text(const Json& v);

// The readers and writers above, for one record type. A large record that many files read or
// write has them compiled once: CORVANE_RECORD_COMPILED_ELSEWHERE(T) beside its description
// keeps every other file from compiling them again, and CORVANE_RECORD_COMPILED_HERE(T) in
// one file of its own compiles them. Such a file holds nearly all of the record's code.
#define CORVANE_RECORD_ENTRY_POINTS(prefix, T)                     \
  prefix template ReadResult<T> from_text<T>(std::string_view);    \
  prefix template ReadResult<T> from_value<T>(const Json&);        \
  prefix template ReadResult<T> from_value<T>(Json &&);            \
  prefix template ReadResult<T> from_buffered<T>(const Buffered&); \
  prefix template std::string to_compact<T>(const T&);             \
  prefix template std::string to_indented<T>(const T&);            \
  prefix template nlohmann::ordered_json to_value<T>(const T&);
#define CORVANE_RECORD_COMPILED_ELSEWHERE(T) CORVANE_RECORD_ENTRY_POINTS(extern, T)
#define CORVANE_RECORD_COMPILED_HERE(T) CORVANE_RECORD_ENTRY_POINTS(, T)

}  // namespace corvane::records
