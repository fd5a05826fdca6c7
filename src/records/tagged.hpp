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

}  // namespace corvane::records
