#include "records/tagged.hpp"

#include <optional>
#include <string>

namespace corvane::records {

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
      rest.emplace_back(std::move(**key), std::move(*b));
    }
    if (!variant) return Err(ReadError(errors::missing_field(tag)));
    out.content = Buffered{std::move(rest)};
    return {};
  }();
  if (auto st = r.end(std::move(content)); !st) return Err(std::move(st).error());
  out.variant = *variant;
  return out;
}

}  // namespace corvane::records
