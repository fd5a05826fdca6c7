#pragma once
// How each value type is read and written: `Codec<T>` has
//   static ReadResult<T> read(Reader&);
//   static void write(Writer&, const T&);
// and, for optional types, `static constexpr bool optional = true`. The layer gives codecs for
// texts, booleans, integers of each width, f64/f32, lists, maps from text, optional values,
// any JSON value (nlohmann::json), enumerations declared with `describe_enum`, and records
// declared with `describe_record` (field_table.hpp). A field may name another codec, as
// `UsizeCodec` for an integer whose error texts say "usize".

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/reader.hpp"
#include "records/writer.hpp"

namespace corvane::records {

template <class T, class = void>
struct Codec;

// ---- texts and booleans

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  static ReadResult<std::string> read(Reader& r) { return r.read_string(expected); }
  static void write(Writer& w, const std::string& v) { w.write_string(v); }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static ReadResult<bool> read(Reader& r) { return r.read_bool(expected); }
  static void write(Writer& w, bool v) { w.write_bool(v); }
};

// ---- integers

template <class Int>
ReadResult<Int> read_integer(Reader& r, std::string_view width) {
  auto n = r.read_number(width);
  if (!n) return Err(std::move(n).error());
  switch (n->kind) {
    case Number::Kind::floating: return Err(r.error_here(errors::invalid_type(n->found(), width)));
    case Number::Kind::unsigned_integer:
      if (n->u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
        return Err(r.error_here(errors::invalid_value(n->found(), width)));
      return static_cast<Int>(n->u);
    case Number::Kind::signed_integer:
      if constexpr (std::is_unsigned_v<Int>) {
        return Err(r.error_here(errors::invalid_value(n->found(), width)));
      } else {
        if (n->i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()))
          return Err(r.error_here(errors::invalid_value(n->found(), width)));
        return static_cast<Int>(n->i);
      }
  }
  return Int{};
}

template <class Int>
void write_integer(Writer& w, Int v) {
  if constexpr (std::is_unsigned_v<Int>)
    w.write_unsigned(v);
  else
    w.write_signed(v);
}

template <class Int>
constexpr std::string_view integer_width() {
  constexpr bool u = std::is_unsigned_v<Int>;
  switch (sizeof(Int)) {
    case 1: return u ? "u8" : "i8";
    case 2: return u ? "u16" : "i16";
    case 4: return u ? "u32" : "i32";
    default: return u ? "u64" : "i64";
  }
}

template <class Int>
struct Codec<Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>>> {
  static constexpr std::string_view expected = integer_width<Int>();
  static ReadResult<Int> read(Reader& r) { return read_integer<Int>(r, expected); }
  static void write(Writer& w, Int v) { write_integer(w, v); }
};

// A size or count (64 bits here) whose error texts call it "usize".
struct UsizeCodec {
  static constexpr std::string_view expected = "usize";
  static ReadResult<std::uint64_t> read(Reader& r) {
    return read_integer<std::uint64_t>(r, expected);
  }
  static void write(Writer& w, std::uint64_t v) { w.write_unsigned(v); }
};

// ---- floating numbers

template <>
struct Codec<double> {
  static constexpr std::string_view expected = "f64";
  static ReadResult<double> read(Reader& r) {
    auto n = r.read_number(expected);
    if (!n) return Err(std::move(n).error());
    switch (n->kind) {
      case Number::Kind::unsigned_integer: return static_cast<double>(n->u);
      case Number::Kind::signed_integer: return static_cast<double>(n->i);
      case Number::Kind::floating: return n->f;
    }
    return 0.0;
  }
  static void write(Writer& w, double v) { w.write_double(v); }
};

// The float nearest to a double, rounding half to even; beyond the float range (from halfway
// past the largest float) that is infinite. A plain cast is undefined out of range.
inline float nearest_float(double v) {
  constexpr double overflow = 0x1.ffffffp+127;
  if (v >= overflow) return std::numeric_limits<float>::infinity();
  if (v <= -overflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

template <>
struct Codec<float> {
  static constexpr std::string_view expected = "f32";
  static ReadResult<float> read(Reader& r) {
    auto n = r.read_number(expected, true);
    if (!n) return Err(std::move(n).error());
    switch (n->kind) {
      case Number::Kind::unsigned_integer: return static_cast<float>(n->u);
      case Number::Kind::signed_integer: return static_cast<float>(n->i);
      case Number::Kind::floating: return nearest_float(n->f);
    }
    return 0.0f;
  }
  static void write(Writer& w, float v) { w.write_float(v); }
};

// ---- any JSON value

template <>
struct Codec<nlohmann::json> {
  static ReadResult<nlohmann::json> read(Reader& r) { return r.read_any(); }
  static void write(Writer& w, const nlohmann::json& v) { write_parsed(w, v); }
};

// ---- optional values: null reads as absent and absent is written as null

template <class Inner, class InnerCodec = Codec<Inner>>
struct OptionalCodec {
  static constexpr bool optional = true;
  static ReadResult<std::optional<Inner>> read(Reader& r) {
    auto null = r.read_null();
    if (!null) return Err(std::move(null).error());
    if (*null) return std::optional<Inner>{};
    auto v = InnerCodec::read(r);
    if (!v) return Err(std::move(v).error());
    return std::optional<Inner>(std::move(*v));
  }
  static void write(Writer& w, const std::optional<Inner>& v) {
    if (v)
      InnerCodec::write(w, *v);
    else
      w.write_null();
  }
};

template <class Inner>
struct Codec<std::optional<Inner>> : OptionalCodec<Inner> {};

// ---- lists and maps

// Reads the elements of an array one by one through `each(reader)`; ends the array however
// that goes. Shared by lists and by records that read lists their own way.
template <class Each>
ReadStatus read_sequence(Reader& r, Each&& each) {
  auto shape = r.begin(Accept::array, "a sequence");
  if (!shape) return Err(std::move(shape).error());
  ReadStatus content;
  for (;;) {
    auto more = r.next_element();
    if (!more) {
      content = Err(std::move(more).error());
      break;
    }
    if (!*more) break;
    if (auto st = each(r); !st) {
      content = std::move(st);
      break;
    }
  }
  return r.end(std::move(content));
}

template <class Elem, class ElemCodec = Codec<Elem>>
struct ListCodec {
  static ReadResult<std::vector<Elem>> read(Reader& r) {
    std::vector<Elem> out;
    auto st = read_sequence(r, [&](Reader& inner) -> ReadStatus {
      auto v = ElemCodec::read(inner);
      if (!v) return Err(std::move(v).error());
      out.push_back(std::move(*v));
      return {};
    });
    if (!st) return Err(std::move(st).error());
    return out;
  }
  static void write(Writer& w, const std::vector<Elem>& v) {
    w.begin_array();
    for (const auto& e : v) ElemCodec::write(w, e);
    w.end_array();
  }
};

template <class Elem>
struct Codec<std::vector<Elem>> : ListCodec<Elem> {};

// A map from text: an object, a repeated key keeping its last value; written in key order.
template <class Elem, class ElemCodec = Codec<Elem>>
struct MapCodec {
  static ReadResult<std::map<std::string, Elem>> read(Reader& r) {
    auto shape = r.begin(Accept::object, "a map");
    if (!shape) return Err(std::move(shape).error());
    std::map<std::string, Elem> out;
    ReadStatus content;
    for (;;) {
      auto key = r.next_key();
      if (!key) {
        content = Err(std::move(key).error());
        break;
      }
      if (!*key) break;
      auto v = ElemCodec::read(r);
      if (!v) {
        content = Err(std::move(v).error());
        break;
      }
      out.insert_or_assign(std::move(**key), std::move(*v));
    }
    if (auto st = r.end(std::move(content)); !st) return Err(std::move(st).error());
    return out;
  }
  static void write(Writer& w, const std::map<std::string, Elem>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.write_key(k);
      ElemCodec::write(w, e);
    }
    w.end_object();
  }
};

template <class Elem>
struct Codec<std::map<std::string, Elem>> : MapCodec<Elem> {};

// ---- enumerations written as one text per value
//
//   enum class AuthMode { legacy, corvane_auth };
//   inline auto describe_enum(std::type_identity<AuthMode>) {
//     return records::enum_table<AuthMode>({"legacy", "corvane-auth"});  // in declared order
//   }

template <class E, std::size_t N>
struct EnumTable {
  std::array<std::string_view, N> names;  // indexed by the enumerator's value
};

template <class E, std::size_t N>
constexpr EnumTable<E, N> enum_table(const std::string_view (&names)[N]) {
  EnumTable<E, N> t{};
  for (std::size_t i = 0; i < N; ++i) t.names[i] = names[i];
  return t;
}

template <class E>
concept DescribedEnum = std::is_enum_v<E> && requires {
  describe_enum(std::type_identity<E>{});
};

template <DescribedEnum E>
struct Codec<E> {
  static const auto& table() {
    static const auto t = describe_enum(std::type_identity<E>{});
    return t;
  }
  static ReadResult<E> read(Reader& r) {
    auto index = r.read_unit_variant(table().names);
    if (!index) return Err(std::move(index).error());
    return static_cast<E>(*index);
  }
  static void write(Writer& w, E v) { w.write_string(table().names[static_cast<std::size_t>(v)]); }
  static std::string_view name(E v) { return table().names[static_cast<std::size_t>(v)]; }
};

}  // namespace corvane::records
