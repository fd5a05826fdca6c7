/*
 * Reads tagged unions by finding which variant the input names and then getting that variant's
 * value to the caller. With an internal tag, the members around it are buffered and returned with
 * the variant's index. With an adjacent tag, a callback reads the value, from the source itself
 * when the variant is already known and from a buffered copy when it is not. Both readers run
 * their content step in a lambda and pass its outcome to `Reader::end`, so a container opened by
 * `begin` is also closed when its content fails.
 */
#include "records/tagged.hpp"

#include <optional>
#include <string>

#include "records/value_reader.hpp"

namespace corvane::records {

// Returns the index of the first equal name, so the case numbers a caller switches on depend on
// the order of `variants`: with {"csv", "json"}, the text "json" gives 1.
ReadResult<std::size_t> read_variant_identifier(Reader& r,
                                                std::span<const std::string_view> variants) {
  auto name = r.read_string("variant identifier");
  if (!name) return Err(std::move(name).error());
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == *name) return i;
  return Err(r.error_here(errors::unknown_variant(*name, variants.data(), variants.size())));
}

ReadResult<TaggedContent> read_internally_tagged(Reader& r, std::string_view expected,
                                                 std::string_view tag,
                                                 std::span<const std::string_view> variants) {
  auto shape = r.begin(Accept::both, expected);
  if (!shape) return Err(std::move(shape).error());
  TaggedContent out;
  // Stays empty until the tag is met. The object branch relies on this to tell a repeated tag
  // (already set) from a missing one (still empty when the keys run out).
  std::optional<std::size_t> variant;
  ReadStatus content = [&]() -> ReadStatus {
    if (*shape == Shape::array) {
      auto more = r.next_element();
      if (!more) return Err(std::move(more).error());
      if (!*more) return Err(ReadError(errors::missing_field(tag)));
      auto v = read_variant_identifier(r, variants);
      if (!v) return Err(std::move(v).error());
      variant = *v;
      Buffered::Array rest;
      for (;;) {
        auto next = r.next_element();
        if (!next) return Err(std::move(next).error());
        if (!*next) break;
        auto b = r.read_buffered();
        if (!b) return Err(std::move(b).error());
        rest.push_back(std::move(*b));
      }
      out.content = Buffered{std::move(rest)};
      return {};
    }
    Buffered::Object rest;
    for (;;) {
      auto key = r.next_key();
      if (!key) return Err(std::move(key).error());
      if (!*key) break;
      if (**key == tag) {
        if (variant) return Err(ReadError(errors::duplicate_field(tag)));
        auto v = read_variant_identifier(r, variants);
        if (!v) return Err(std::move(v).error());
        variant = *v;
        continue;
      }
      auto b = r.read_buffered();
      if (!b) return Err(std::move(b).error());
      // Members are kept as they come, with no check for repeats; only a second tag is refused in
      // this loop.
      rest.push_back({std::move(**key), std::move(*b)});
    }
    if (!variant) return Err(ReadError(errors::missing_field(tag)));
    out.content = Buffered{std::move(rest)};
    return {};
  }();
  if (auto st = r.end(std::move(content)); !st) return Err(std::move(st).error());
  // Holds a value here: the array branch fails unless it reads a tag, and the object branch fails
  // when it found none.
  out.variant = *variant;
  return out;
}

ReadResult<std::size_t> read_adjacently_tagged(Reader& r, std::string_view expected,
                                               std::string_view tag, std::string_view content,
                                               std::span<const std::string_view> variants,
                                               const ReadVariantContent& read_content) {
  auto shape = r.begin(Accept::both, expected);
  if (!shape) return Err(std::move(shape).error());
  std::size_t variant = 0;
  ReadStatus inner = [&]() -> ReadStatus {
    if (*shape == Shape::array) {
      auto more = r.next_element();
      if (!more) return Err(std::move(more).error());
      if (!*more) return Err(ReadError(errors::invalid_length(0, expected)));
      auto v = read_variant_identifier(r, variants);
      if (!v) return Err(std::move(v).error());
      variant = *v;
      more = r.next_element();
      if (!more) return Err(std::move(more).error());
      if (!*more) return Err(ReadError(errors::invalid_length(1, expected)));
      // Elements after the value are not looked for here; they are left for `end` to meet when it
      // closes the array.
      return read_content(variant, &r);
    }
    enum class Key { tag_key, content_key, end };
    // The next member that is the tag or the content; others are skipped.
    auto next_relevant = [&]() -> ReadResult<Key> {
      for (;;) {
        auto key = r.next_key();
        if (!key) return Err(std::move(key).error());
        if (!*key) return Key::end;
        if (**key == tag) return Key::tag_key;
        if (**key == content) return Key::content_key;
        if (auto st = r.skip(); !st) return Err(std::move(st).error());
      }
    };
    // Used once both members have been seen, so another tag or content is a duplicate. Members
    // with other names are still skipped up to the end of the object.
    auto no_more = [&]() -> ReadStatus {
      auto k = next_relevant();
      if (!k) return Err(std::move(k).error());
      if (*k == Key::tag_key) return Err(ReadError(errors::duplicate_field(tag)));
      if (*k == Key::content_key) return Err(ReadError(errors::duplicate_field(content)));
      return {};
    };
    auto first = next_relevant();
    if (!first) return Err(std::move(first).error());
    if (*first == Key::end) return Err(ReadError(errors::missing_field(tag)));
    if (*first == Key::tag_key) {
      auto v = read_variant_identifier(r, variants);
      if (!v) return Err(std::move(v).error());
      variant = *v;
      auto second = next_relevant();
      if (!second) return Err(std::move(second).error());
      if (*second == Key::tag_key) return Err(ReadError(errors::duplicate_field(tag)));
      if (*second == Key::end) return read_content(variant, nullptr);
      // `read_content` has to consume the whole value, because `no_more` goes on looking for keys
      // from where it stopped.
      if (auto st = read_content(variant, &r); !st) return st;
      return no_more();
    }
    // The content came first, so its variant is not known yet. It is buffered now and read only
    // after the tag has been found behind it.
    auto buffered = r.read_buffered();
    if (!buffered) return Err(std::move(buffered).error());
    auto second = next_relevant();
    if (!second) return Err(std::move(second).error());
    if (*second == Key::content_key) return Err(ReadError(errors::duplicate_field(content)));
    if (*second == Key::end) return Err(ReadError(errors::missing_field(tag)));
    auto v = read_variant_identifier(r, variants);
    if (!v) return Err(std::move(v).error());
    variant = *v;
    BufferedReader from_buffer(*buffered);
    if (auto st = read_content(variant, &from_buffer); !st) return st;
    return no_more();
  }();
  if (auto st = r.end(std::move(inner)); !st) return Err(std::move(st).error());
  return variant;
}

}  // namespace corvane::records
