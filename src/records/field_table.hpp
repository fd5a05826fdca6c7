#pragma once
// Records declared as field tables, and the one reader and writer that serve them all.
// See record.hpp for how a record is declared.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "records/codec.hpp"

namespace corvane::records {

template <class C>
concept OptionalCodecType = requires {
  requires C::optional;
};

template <class Rec, class M, class C = Codec<M>>
struct Field {
  using record_type = Rec;
  using member_type = M;
  using codec = C;
  static constexpr std::size_t max_aliases = 4;

  std::string_view key;
  M Rec::*member;
  std::array<std::string_view, max_aliases> aliases{};
  std::size_t alias_count = 0;
  M (*make_default)() = nullptr;  // set: the field is defaulted
  bool omitted_when_absent = false;
  bool in_array_form = true;

  // A further key accepted on input for this field (never written).
  constexpr Field alias(std::string_view other) const {
    Field f = *this;
    f.aliases[f.alias_count++] = other;
    return f;
  }
  // Takes its value-initialised default when the key is absent (and when an array form ends
  // before it).
  constexpr Field defaulted() const {
    Field f = *this;
    f.make_default = [] { return M{}; };
    return f;
  }
  constexpr Field defaulted(M (*make)()) const {
    Field f = *this;
    f.make_default = make;
    return f;
  }
  // An absent optional value leaves its key out instead of writing null.
  constexpr Field omit_when_absent() const {
    Field f = *this;
    f.omitted_when_absent = true;
    return f;
  }
  // A member of the object form only: the array form has no position for it, so a record
  // that gains such a member keeps its array form. Declared after the positional fields.
  constexpr Field object_form_only() const {
    Field f = *this;
    f.in_array_form = false;
    return f;
  }
  // Reads and writes the value with another codec.
  template <class Other>
  constexpr Field<Rec, M, Other> with_codec() const {
    Field<Rec, M, Other> f{key, member};
    f.aliases = aliases;
    f.alias_count = alias_count;
    f.make_default = make_default;
    f.omitted_when_absent = omitted_when_absent;
    f.in_array_form = in_array_form;
    return f;
  }

  constexpr bool is_defaulted() const { return make_default != nullptr; }
  static constexpr bool is_optional() { return OptionalCodecType<C>; }
  bool matches(std::string_view k) const {
    if (k == key) return true;
    for (std::size_t i = 0; i < alias_count; ++i)
      if (k == aliases[i]) return true;
    return false;
  }
};

template <class Rec, class M>
constexpr Field<Rec, M> field(std::string_view key, M Rec::*member) {
  return Field<Rec, M>{key, member};
}

template <class Rec, class... Fields>
struct RecordTable {
  std::string_view name;
  std::tuple<Fields...> fields;
  bool object_only = false;
  nlohmann::json Rec::*unknown_members = nullptr;

  // Accepted as a JSON object only, never in the array form.
  constexpr RecordTable only_object() const {
    RecordTable t = *this;
    t.object_only = true;
    return t;
  }
  // Keeps the members whose keys it does not declare (an object, the last of a repeated key
  // winning) and writes them back after the declared fields. Such values are read whole.
  constexpr RecordTable keep_unknown(nlohmann::json Rec::*member) const {
    RecordTable t = *this;
    t.unknown_members = member;
    return t;
  }
  static constexpr std::size_t size() { return sizeof...(Fields); }
};

template <class Rec, class... Fields>
constexpr RecordTable<Rec, Fields...> record(std::string_view name, Fields... fields) {
  static_assert((std::is_same_v<typename Fields::record_type, Rec> && ...),
                "every field must belong to the record");
  return RecordTable<Rec, Fields...>{name, std::tuple<Fields...>(fields...)};
}

template <class T>
concept DescribedRecord = requires {
  describe_record(std::type_identity<T>{});
};

template <class T>
struct RecordCodec {
  static const auto& table() {
    static const auto t = describe_record(std::type_identity<T>{});
    return t;
  }
  static const std::string& expected() {
    static const std::string e = "struct " + std::string(table().name);
    return e;
  }
  static constexpr std::size_t field_count() {
    return std::remove_cvref_t<decltype(describe_record(std::type_identity<T>{}))>::size();
  }

  static ReadResult<T> read(Reader& r) {
    auto shape = r.begin(table().object_only ? Accept::object : Accept::both, expected());
    if (!shape) return Err(std::move(shape).error());
    T out{};
    ReadStatus content = *shape == Shape::object ? read_object(r, out) : read_array(r, out);
    if (auto st = r.end(std::move(content)); !st) return Err(std::move(st).error());
    return out;
  }

  static void write(Writer& w, const T& v) {
    const auto& t = table();
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          (([&] {
             if constexpr (std::remove_cvref_t<decltype(f)>::is_optional()) {
               if (f.omitted_when_absent && !(v.*(f.member))) return;
             }
             w.write_key(f.key);
             std::remove_cvref_t<decltype(f)>::codec::write(w, v.*(f.member));
           }()),
           ...);
        },
        t.fields);
    if (t.unknown_members) {
      const nlohmann::json& kept = v.*(t.unknown_members);
      if (kept.is_object())
        for (auto it = kept.begin(); it != kept.end(); ++it) {
          w.write_key(it.key());
          write_parsed(w, it.value());
        }
    }
    w.end_object();
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  static std::size_t find(std::string_view key) {
    std::size_t found = npos;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          ((found == npos && f.matches(key) ? (found = index) : 0, ++index), ...);
        },
        table().fields);
    return found;
  }

  static std::string_view key_of(std::size_t i) {
    std::string_view k;
    std::size_t index = 0;
    std::apply([&](const auto&... f) { ((index++ == i ? (k = f.key, 0) : 0), ...); },
               table().fields);
    return k;
  }

  template <std::size_t I>
  static ReadStatus read_field(Reader& r, T& out) {
    const auto& f = std::get<I>(table().fields);
    using F = std::remove_cvref_t<decltype(f)>;
    auto v = F::codec::read(r);
    if (!v) return Err(std::move(v).error());
    out.*(f.member) = std::move(*v);
    return {};
  }

  template <std::size_t... I>
  static ReadStatus read_field_at(std::size_t i, Reader& r, T& out, std::index_sequence<I...>) {
    ReadStatus st;
    ((i == I ? (st = read_field<I>(r, out), 0) : 0), ...);
    return st;
  }

  // After the members: absent fields take their default, stay absent, or are missing.
  template <std::size_t... I>
  static ReadStatus complete(const std::array<bool, sizeof...(I)>& seen, T& out,
                             std::index_sequence<I...>) {
    ReadStatus st;
    bool failed = false;
    (([&] {
       if (failed || seen[I]) return;
       const auto& f = std::get<I>(table().fields);
       using F = std::remove_cvref_t<decltype(f)>;
       if (f.is_defaulted()) {
         out.*(f.member) = f.make_default();
       } else if constexpr (F::is_optional()) {
         out.*(f.member) = typename F::member_type{};
       } else {
         st = Err(ReadError(errors::missing_field(f.key)));
         failed = true;
       }
     }()),
     ...);
    return st;
  }

  static ReadStatus read_object(Reader& r, T& out) {
    constexpr std::size_t n = field_count();
    const auto& t = table();
    std::array<bool, n> seen{};
    if (t.unknown_members) out.*(t.unknown_members) = nlohmann::json::object();
    for (;;) {
      auto key = r.next_key();
      if (!key) return Err(std::move(key).error());
      if (!*key) break;
      const std::size_t i = find(**key);
      if (i == npos) {
        if (t.unknown_members) {
          auto v = r.read_any();
          if (!v) return Err(std::move(v).error());
          (out.*(t.unknown_members))[**key] = std::move(*v);
        } else if (auto st = r.skip(); !st) {
          return st;
        }
        continue;
      }
      // Checked before the value is read: a repeated field fails even when its value is bad.
      if (seen[i]) return Err(ReadError(errors::duplicate_field(key_of(i))));
      seen[i] = true;
      if (auto st = read_field_at(i, r, out, std::make_index_sequence<n>{}); !st) return st;
    }
    return complete(seen, out, std::make_index_sequence<n>{});
  }

  // Fields of the array form; object-only fields come after them.
  static std::size_t positional_count() {
    return std::apply(
        [](const auto&... f) { return (std::size_t{0} + ... + (f.in_array_form ? 1 : 0)); },
        table().fields);
  }

  template <std::size_t... I>
  static ReadStatus read_array_fields(Reader& r, T& out, std::index_sequence<I...>) {
    ReadStatus st;
    bool failed = false;
    (([&] {
       if (failed) return;
       if (!std::get<I>(table().fields).in_array_form) return;
       auto more = r.next_element();
       if (!more) {
         st = Err(std::move(more).error());
         failed = true;
         return;
       }
       const auto& f = std::get<I>(table().fields);
       if (!*more) {
         if (f.is_defaulted()) {
           out.*(f.member) = f.make_default();
           return;
         }
         st = Err(ReadError(errors::invalid_length(
             I, errors::struct_with_elements(table().name, positional_count()))));
         failed = true;
         return;
       }
       st = read_field<I>(r, out);
       failed = !st;
     }()),
     ...);
    return st;
  }

  static ReadStatus read_array(Reader& r, T& out) {
    return read_array_fields(r, out, std::make_index_sequence<field_count()>{});
  }
};

template <DescribedRecord T>
struct Codec<T> : RecordCodec<T> {};

}  // namespace corvane::records
