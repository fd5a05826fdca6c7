/*
 * A pull reader walks a tree in memory, with one template serving both nlohmann::json and Buffered
 * through a small set of overloaded helpers. The node to read next sits in current_; a read takes
 * it and leaves null behind, so a further read needs next_element or next_key first. An array or
 * object is opened with begin, which pushes a frame, and closed with end, which pops it. The
 * conversions between the two trees at the bottom also serve read_any and read_buffered.
 */
#include "records/value_reader.hpp"

namespace corvane::records {
namespace {

using nlohmann::json;

// The few questions the reader asks of a tree node, for both trees.
bool is_null(const json& n) { return n.is_null(); }
bool is_null(const Buffered& n) { return std::holds_alternative<std::nullptr_t>(n.value); }

// The pointer tells the kind and the pointee the value: a stored false gives a non-null pointer,
// so callers must test the pointer.
const bool* as_bool(const json& n) { return n.is_boolean() ? n.get_ptr<const bool*>() : nullptr; }
const bool* as_bool(const Buffered& n) { return std::get_if<bool>(&n.value); }

// The unsigned test must come first, because is_number_integer() also holds for unsigned values:
// 18446744073709551615 read as int64_t would turn into -1. The unsigned branches leave kind alone
// and so rely on Number starting out as the unsigned kind.
std::optional<Number> as_number(const json& n) {
  Number out;
  if (n.is_number_unsigned()) {
    out.u = n.get<std::uint64_t>();
  } else if (n.is_number_integer()) {
    // Built values may hold a non-negative signed integer: it is the unsigned kind.
    const auto i = n.get<std::int64_t>();
    if (i >= 0) {
      out.u = static_cast<std::uint64_t>(i);
    } else {
      out.kind = Number::Kind::signed_integer;
      out.i = i;
    }
  } else if (n.is_number_float()) {
    out.kind = Number::Kind::floating;
    out.f = n.get<double>();
  } else {
    return std::nullopt;
  }
  return out;
}
std::optional<Number> as_number(const Buffered& n) {
  Number out;
  if (auto* u = std::get_if<std::uint64_t>(&n.value)) {
    out.u = *u;
  } else if (auto* i = std::get_if<std::int64_t>(&n.value)) {
    // Same rule as for the parsed tree: a signed 5 is reported as unsigned 5, while -5 stays
    // signed.
    if (*i >= 0) {
      out.u = static_cast<std::uint64_t>(*i);
    } else {
      out.kind = Number::Kind::signed_integer;
      out.i = *i;
    }
  } else if (auto* f = std::get_if<double>(&n.value)) {
    out.kind = Number::Kind::floating;
    out.f = *f;
  } else {
    return std::nullopt;
  }
  return out;
}

const std::string* as_string(const json& n) {
  return n.is_string() ? n.get_ptr<const std::string*>() : nullptr;
}
const std::string* as_string(const Buffered& n) { return std::get_if<std::string>(&n.value); }

bool is_array(const json& n) { return n.is_array(); }
bool is_array(const Buffered& n) { return std::holds_alternative<Buffered::Array>(n.value); }
bool is_object(const json& n) { return n.is_object(); }
bool is_object(const Buffered& n) { return std::holds_alternative<Buffered::Object>(n.value); }

std::size_t array_size(const json& n) { return n.size(); }
std::size_t array_size(const Buffered& n) { return std::get<Buffered::Array>(n.value).size(); }
// The index is not checked here; next_element compares it with array_size first.
const json& array_at(const json& n, std::size_t i) { return n[i]; }
const Buffered& array_at(const Buffered& n, std::size_t i) {
  return std::get<Buffered::Array>(n.value)[i];
}

// Collects pointers to the keys and values inside the tree, so that next_key can step through an
// object by index. The tree must outlive the list and stay unmodified.
std::vector<std::pair<const std::string*, const json*>> members_of(const json& n) {
  std::vector<std::pair<const std::string*, const json*>> out;
  for (auto it = n.begin(); it != n.end(); ++it) out.emplace_back(&it.key(), &it.value());
  return out;
}
std::vector<std::pair<const std::string*, const Buffered*>> members_of(const Buffered& n) {
  std::vector<std::pair<const std::string*, const Buffered*>> out;
  // The binding has to be a reference; with a copy, the stored addresses would dangle after each
  // round.
  for (const auto& [k, v] : std::get<Buffered::Object>(n.value)) out.emplace_back(&k, &v);
  return out;
}

template <class Node>
std::string found_of(const Node& n) {
  if (is_null(n)) return found::null();
  if (auto* b = as_bool(n)) return found::boolean(*b);
  if (auto num = as_number(n)) return num->found();
  if (auto* s = as_string(n)) return found::string(*s);
  if (is_array(n)) return found::sequence();
  // Whatever matched none of the kinds above is named a map.
  return found::map();
}

json parsed_of(const json& n) { return n; }
json parsed_of(const Buffered& n) { return to_parsed(n); }
Buffered buffered_of(const json& n) { return to_buffered(n); }
Buffered buffered_of(const Buffered& n) { return n; }

// The over-long array form, as each tree words it.
std::string too_long(const json&, std::size_t count, std::size_t) {
  return errors::invalid_length(count, "fewer elements in array");
}
std::string too_long(const Buffered&, std::size_t count, std::size_t consumed) {
  // For an array of 5 of which 1 element was read, the count is 5 and the text says "1 element in
  // sequence".
  return errors::invalid_length(
      count, std::to_string(consumed) +
                 (consumed == 1 ? " element in sequence" : " elements in sequence"));
}

}  // namespace

// A value that is not null stays in current_, so the caller can go on to read it as its real kind.
// The other reads take the node even when they fail.
template <class Node>
ReadResult<bool> TreeReader<Node>::read_null() {
  if (!is_null(*current_)) return false;
  take();
  return true;
}

template <class Node>
ReadResult<std::string> TreeReader<Node>::read_string(std::string_view expected) {
  const Node& n = *take();
  if (auto* s = as_string(n)) return *s;
  return Err(ReadError(errors::invalid_type(found_of(n), expected)));
}

template <class Node>
ReadResult<bool> TreeReader<Node>::read_bool(std::string_view expected) {
  const Node& n = *take();
  if (auto* b = as_bool(n)) return *b;
  return Err(ReadError(errors::invalid_type(found_of(n), expected)));
}

// The unnamed flag asks for single precision; it has no effect here because the tree already holds
// finished numbers.
template <class Node>
ReadResult<Number> TreeReader<Node>::read_number(std::string_view expected, bool) {
  const Node& n = *take();
  if (auto num = as_number(n)) return *num;
  return Err(ReadError(errors::invalid_type(found_of(n), expected)));
}

template <class Node>
ReadResult<nlohmann::json> TreeReader<Node>::read_any() {
  return parsed_of(*take());
}

// A Buffered node is copied with its repeated keys. Going the other way, read_any passes through
// to_parsed, which keeps one value per key.
template <class Node>
ReadResult<Buffered> TreeReader<Node>::read_buffered() {
  return buffered_of(*take());
}

template <class Node>
ReadStatus TreeReader<Node>::skip() {
  // Dropping the pointer passes over the whole subtree; nothing below it needs visiting.
  take();
  return {};
}

// Accepts a variant as a plain string or as an object with one key whose value is empty, and
// returns its index in names. For example, "b" and {"b": null} both give 1 for the names a, b.
template <class Node>
ReadResult<std::size_t> TreeReader<Node>::read_unit_variant(
    std::span<const std::string_view> names) {
  const Node& n = *take();
  const std::string* name = as_string(n);
  const Node* content = nullptr;
  if (!name) {
    if (!is_object(n)) return Err(ReadError(errors::invalid_type(found_of(n), "string or map")));
    auto members = members_of(n);
    if (members.size() != 1)
      return Err(ReadError(errors::invalid_value(found::map(), "map with a single key")));
    name = members[0].first;
    content = members[0].second;
  }
  // One past the last index stands for "not found".
  std::size_t index = names.size();
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == *name) index = k;
  if (index == names.size())
    return Err(ReadError(errors::unknown_variant(*name, names.data(), names.size())));
  // A buffered variant also takes an empty object as its empty content.
  bool empty_content = content == nullptr || is_null(*content);
  if constexpr (std::is_same_v<Node, Buffered>) {
    empty_content = empty_content || (is_object(*content) && members_of(*content).empty());
  }
  // For a plain string, content is null and empty_content is already true, so the dereference
  // happens only in the object form.
  if (!empty_content) return Err(ReadError(errors::invalid_type(found_of(*content), "unit")));
  return index;
}

// Opens the current node if its shape is accepted. An object's members are listed once here, while
// an array is indexed straight from the node and leaves the list empty.
template <class Node>
ReadResult<Shape> TreeReader<Node>::begin(Accept accept, std::string_view expected) {
  const Node& n = *take();
  if (is_array(n) && accept != Accept::object) {
    frames_.push_back(Frame{&n, Shape::array, 0, {}});
    return Shape::array;
  }
  if (is_object(n) && accept != Accept::array) {
    frames_.push_back(Frame{&n, Shape::object, 0, members_of(n)});
    return Shape::object;
  }
  return Err(ReadError(errors::invalid_type(found_of(n), expected)));
}

// Needs an open array frame. The counter in next is also what end uses to see how many elements
// were consumed.
template <class Node>
ReadResult<bool> TreeReader<Node>::next_element() {
  Frame& f = frames_.back();
  if (f.next >= array_size(*f.node)) return false;
  current_ = &array_at(*f.node, f.next++);
  return true;
}

// Makes the member's value current before returning its key, so the caller reads or skips the
// value next. An empty optional marks the end of the object.
template <class Node>
ReadResult<std::optional<std::string>> TreeReader<Node>::next_key() {
  Frame& f = frames_.back();
  if (f.next >= f.members.size()) return std::optional<std::string>{};
  const auto& [key, value] = f.members[f.next++];
  current_ = value;
  return std::optional<std::string>(*key);
}

// The frame is popped before any error returns, which keeps frames_ in step with the nesting. An
// error from the content goes ahead of the length check, and that check applies to arrays alone.
template <class Node>
ReadStatus TreeReader<Node>::end(ReadStatus content) {
  Frame f = std::move(frames_.back());
  frames_.pop_back();
  if (!content) return content;
  if (f.shape == Shape::array && f.next < array_size(*f.node))
    return Err(ReadError(too_long(*f.node, array_size(*f.node), f.next)));
  return {};
}

// The member functions are defined in this source file and the header declares these two
// instantiations extern, so another node type would need its own line here.
template class TreeReader<nlohmann::json>;
template class TreeReader<Buffered>;

// ---- conversions and number texts shared by all sources

std::string Number::found() const {
  switch (kind) {
    case Kind::unsigned_integer: return found::unsigned_integer(u);
    case Kind::signed_integer: return found::signed_integer(i);
    case Kind::floating: return found::floating(f);
  }
  return {};
}

// Copies a parsed tree recursively, applying the same integer rule as as_number, so equal numbers
// end up in the same alternative.
Buffered to_buffered(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return Buffered{nullptr};
    case json::value_t::boolean: return Buffered{v.get<bool>()};
    case json::value_t::number_unsigned: return Buffered{v.get<std::uint64_t>()};
    case json::value_t::number_integer: {
      const auto i = v.get<std::int64_t>();
      if (i >= 0) return Buffered{static_cast<std::uint64_t>(i)};
      return Buffered{i};
    }
    case json::value_t::number_float: return Buffered{v.get<double>()};
    case json::value_t::string: return Buffered{v.get<std::string>()};
    case json::value_t::array: {
      Buffered::Array a;
      for (const auto& e : v) a.push_back(to_buffered(e));
      return Buffered{std::move(a)};
    }
    case json::value_t::object: {
      Buffered::Object o;
      for (auto it = v.begin(); it != v.end(); ++it)
        o.push_back({it.key(), to_buffered(it.value())});
      return Buffered{std::move(o)};
    }
    // The remaining kinds of the library, such as binary, have no counterpart and become null.
    default: return Buffered{nullptr};
  }
}

json to_parsed(const Buffered& v) {
  return std::visit(
      [](const auto& x) -> json {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Buffered::Array>) {
          // An explicit empty array is needed: a default-constructed json is null and would stay
          // null if x had no elements.
          json a = json::array();
          for (const auto& e : x) a.push_back(to_parsed(e));
          return a;
        } else if constexpr (std::is_same_v<X, Buffered::Object>) {
          json o = json::object();
          // Assigning by key lets a later duplicate win: the members a=1, a=2 become a single a=2.
          for (const auto& [k, e] : x) o[k] = to_parsed(e);
          return o;
        } else {
          return json(x);
        }
      },
      v.value);
}

}  // namespace corvane::records
