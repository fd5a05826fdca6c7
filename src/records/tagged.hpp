#pragma once
// Building blocks for unions, whose variants the field table cannot say.
//
// Internally tagged (a tag member among the variant's own members, at any position):
//
//   static constexpr std::string_view kinds[] = {"csv", "json"};
//   auto t = read_internally_tagged(r, "internally tagged enum ExportRequest", "type", kinds);
//   if (!t) return Err(std::move(t).error());
//   switch (t->variant) {
//     case 0: { auto v = from_buffered<CsvRequest>(t->content); ... }
//   }
//
// The variant's fields are then read from the buffered copy of the other members (in the
// order given, repeated keys kept), so their errors carry no position of their own; from JSON
// text the enclosing record places them where the reader stood. Untagged unions buffer the
// value with `Reader::read_buffered` and try `from_buffered` per variant.

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "records/buffered.hpp"
#include "records/reader.hpp"

namespace corvane::records {

struct TaggedContent {
  std::size_t variant = 0;  // index into the variant names
  Buffered content;         // an object of the other members, or an array of the other elements
};

// Reads a variant name given as a string; other values fail with the invalid-type error
// whose expectation is "variant identifier", unknown names with "unknown variant ...".
ReadResult<std::size_t> read_variant_identifier(Reader& r,
                                                std::span<const std::string_view> variants);

// An object with the tag member `tag`, or an array whose first element is the tag. Fails with
// "invalid type: <found>, expected <expected>" for other values, "duplicate field `<tag>`",
// and "missing field `<tag>`" (also for an empty array).
ReadResult<TaggedContent> read_internally_tagged(Reader& r, std::string_view expected,
                                                 std::string_view tag,
                                                 std::span<const std::string_view> variants);

// Adjacently tagged: {"<tag>": variant, "<content>": value} in either order, or the array
// [variant, value]; other members are skipped. `read_content(variant, reader)` reads the
// variant's value: straight from the source when the tag comes first, from a buffered copy
// when the content comes first, and with a null reader when the object has no content member
// (it answers "missing field `<content>`" unless the variant has no value). Fails with the
// invalid-type error naming `expected` ("adjacently tagged enum X"), "missing field `<tag>`",
// "duplicate field ..." for either member, and "invalid length 0|1, expected <expected>" for
// a short array.
using ReadVariantContent = std::function<ReadStatus(std::size_t variant, Reader* content)>;
ReadResult<std::size_t> read_adjacently_tagged(Reader& r, std::string_view expected,
                                               std::string_view tag, std::string_view content,
                                               std::span<const std::string_view> variants,
                                               const ReadVariantContent& read_content);

}  // namespace corvane::records
