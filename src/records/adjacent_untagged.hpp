#pragma once
// Two more union forms beside the internally tagged one of tagged.hpp:
//
//   adjacently tagged   {"record": "topic", "data": {...}} with the members in either order
//                       (content met before its tag is buffered), or [tag, content].
//   untagged            the value is buffered and each variant tried in turn; the first that
//                       reads wins.
//
// Tags are texts compared exactly; an unlisted one fails with "unknown variant".

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "records/record.hpp"
#include "records/tagged.hpp"

namespace corvane::records {

// `read_content(index, reader)` reads the content of the variant into the result.
template <class ReadContent>
ReadStatus read_adjacently_tagged(Reader& r, std::string_view name, std::string_view tag_key,
                                  std::string_view content_key,
                                  std::span<const std::string_view> names,
                                  ReadContent&& read_content) {
  const std::string expected = "adjacently tagged enum " + std::string(name);
  auto shape = r.begin(Accept::both, expected);
  if (!shape) return Err(std::move(shape).error());
  auto object = [&]() -> ReadStatus {
    std::optional<std::size_t> tag;
    std::optional<Buffered> held;
    bool have_content = false;
    for (;;) {
      auto key = r.next_key();
      if (!key) return Err(std::move(key).error());
      if (!*key) break;
      if (**key == tag_key) {
        if (tag) return Err(ReadError(errors::duplicate_field(tag_key)));
        auto t = read_variant_identifier(r, names);
        if (!t) return Err(std::move(t).error());
        tag = *t;
        if (held) {
          BufferedReader buffered(*held);
          if (auto st = read_content(*tag, buffered); !st) return st;
          held.reset();
        }
      } else if (**key == content_key) {
        if (have_content) return Err(ReadError(errors::duplicate_field(content_key)));
        have_content = true;
        if (tag) {
          if (auto st = read_content(*tag, r); !st) return st;
        } else {
          auto b = r.read_buffered();
          if (!b) return Err(std::move(b).error());
          held = std::move(*b);
        }
      } else if (auto st = r.skip(); !st) {
        return st;
      }
    }
    if (!tag) return Err(ReadError(errors::missing_field(tag_key)));
    if (!have_content) return Err(ReadError(errors::missing_field(content_key)));
    return {};
  };
  auto array = [&]() -> ReadStatus {
    auto more = r.next_element();
    if (!more) return Err(std::move(more).error());
    if (!*more) return Err(ReadError(errors::invalid_length(0, expected)));
    auto tag = read_variant_identifier(r, names);
    if (!tag) return Err(std::move(tag).error());
    more = r.next_element();
    if (!more) return Err(std::move(more).error());
    if (!*more) return Err(ReadError(errors::invalid_length(1, expected)));
    return read_content(*tag, r);
  };
  ReadStatus content = *shape == Shape::object ? object() : array();
  return r.end(std::move(content));
}

// Tries `attempts(buffered)` (each answering an optional T) in order on the buffered value.
template <class T, class... Attempts>
ReadResult<T> read_untagged(Reader& r, std::string_view name, Attempts&&... attempts) {
  auto value = r.read_buffered();
  if (!value) return Err(std::move(value).error());
  std::optional<T> out;
  ((out ? void() : void(out = attempts(*value))), ...);
  if (!out) {
    return Err(
        r.error_here("data did not match any variant of untagged enum " + std::string(name)));
  }
  return std::move(*out);
}

// One attempt of an untagged union: reads the buffered value as `V` and wraps it in T.
template <class T, class V>
std::optional<T> try_variant(const Buffered& value) {
  auto v = from_buffered<V>(value);
  if (!v) return std::nullopt;
  return T{std::move(*v)};
}

}  // namespace corvane::records
