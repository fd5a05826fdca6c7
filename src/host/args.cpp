#include "host/args.hpp"

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "records/record.hpp"

namespace corvane::host {
namespace {

using nlohmann::json;

// How the reader names a value it did not expect ("string \"x\"", "integer `5`").
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "value";
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// The record layer's reading of a value as T: its message when it does not fit.
template <class T>
std::optional<std::string> reads_as(const json& v) {
  auto read = records::from_value<T>(v);
  if (read) return std::nullopt;
  return read.error().message();
}

// The JSON reader's message when `value` is not of `kind`, nothing when it is. Records
// are read by their own reader, which keeps what it read in `record`.
std::optional<std::string> check_value(const json& v, const ArgSpec& arg, std::any& record) {
  switch (arg.kind) {
    case ArgKind::text: return reads_as<std::string>(v);
    case ArgKind::integer: return reads_as<std::int64_t>(v);
    case ArgKind::integer32: return reads_as<std::int32_t>(v);
    case ArgKind::unsigned_integer: return reads_as<std::uint64_t>(v);
    case ArgKind::port: return reads_as<std::uint16_t>(v);
    case ArgKind::unsigned8: return reads_as<std::uint8_t>(v);
    case ArgKind::boolean: return reads_as<bool>(v);
    case ArgKind::text_list: return reads_as<std::vector<std::string>>(v);
    case ArgKind::any: return std::nullopt;
    case ArgKind::object:
      if (!v.is_object()) return invalid_type(v, "a map");
      return std::nullopt;
    case ArgKind::record:
    case ArgKind::record_list: {
      if (arg.record == nullptr)
        throw std::logic_error("argument " + std::string(arg.key) + " names no record");
      auto read = arg.record->read(v);
      if (!read) return std::move(read).error();
      record = std::move(*read);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Where the quoted value that opens at `open` ends (one past its closing mark), or npos.
// A string's quote closes it only when no backslash escapes it.
std::size_t quoted_end(std::string_view text, std::size_t open, char mark) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (mark == '"' && text[i] == '\\') {
      ++i;
    } else if (text[i] == mark) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// `text` with each of `words` followed by a space and a value quoted with `mark` cut down
// to the word alone. A plain scan: the values are the page's, of any length, and a
// backtracking pattern recursed once per character of them.
std::string without_quoted(std::string_view text, std::initializer_list<std::string_view> words,
                           char mark) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool cut = false;
    for (const std::string_view word : words) {
      const std::size_t open = i + word.size() + 1;
      if (text.substr(i, word.size()) != word || open >= text.size() || text[open - 1] != ' ' ||
          text[open] != mark)
        continue;
      const std::size_t end = quoted_end(text, open, mark);
      if (end == std::string_view::npos) continue;
      out.append(word);
      i = end;
      cut = true;
      break;
    }
    if (!cut) out.push_back(text[i++]);
  }
  return out;
}

// The reader's text with the values it quotes taken out ("string \"x\"" becomes
// "string", "integer `5`" becomes "integer"); the names of fields stay.
std::string without_values(const std::string& message) {
  const std::string texts_cut = without_quoted(message, {"string"}, '"');
  return without_quoted(texts_cut, {"integer", "floating point", "boolean", "variant"}, '`');
}

}  // namespace

Result<Args> read_args(const CommandSpec& spec, json body) {
  json values = json::object();
  Args::Records records;
  for (const ArgSpec& arg : spec.args) {
    const std::string key(arg.key);
    if (body.is_binary()) {
      return Err("command " + std::string(spec.name) + " expected a value for key " + key +
                 " but the IPC call used a bytes payload");
    }
    json* found = nullptr;
    if (body.is_object()) {
      const auto it = body.find(key);
      if (it != body.end()) found = &*it;
    }
    if (found == nullptr || (arg.optional && found->is_null())) {
      if (arg.optional) continue;
      // `any` takes a null as its value; a missing key is still missing, and reads the
      // same for a record as for any other argument (no "invalid args" prefix).
      if (found == nullptr) {
        return Err("command " + std::string(spec.name) + " missing required key " + key);
      }
    }
    std::any record;
    if (auto message = check_value(*found, arg, record)) {
      return Err("invalid args `" + key + "` for command `" + std::string(spec.name) +
                 "`: " + (arg.secret ? without_values(*message) : *message));
    }
    if (record.has_value()) records.emplace(key, std::move(record));
    values[key] = std::move(*found);
  }
  return Args(spec.args, std::move(values), std::move(records));
}

Args::Args(std::span<const ArgSpec> specs, json values, Records records)
    : specs_(specs), values_(std::move(values)), records_(std::move(records)) {}

const ArgSpec& Args::spec(std::string_view key) const {
  for (const ArgSpec& s : specs_) {
    if (s.key == key) return s;
  }
  throw std::logic_error("argument " + std::string(key) + " is not in the command's table entry");
}

const json* Args::present(std::string_view key) const {
  const auto it = values_.find(std::string(key));
  return it == values_.end() ? nullptr : &*it;
}

bool Args::has(std::string_view key) const {
  spec(key);
  return present(key) != nullptr;
}

namespace {
template <class T>
T need(const json* v, std::string_view key) {
  if (v == nullptr) throw std::logic_error("required argument " + std::string(key) + " is absent");
  return v->get<T>();
}
void expect_kind(const ArgSpec& s, std::initializer_list<ArgKind> kinds) {
  for (ArgKind k : kinds) {
    if (s.kind == k) return;
  }
  throw std::logic_error("argument " + std::string(s.key) + " is read as the wrong kind");
}
}  // namespace

std::string Args::text(std::string_view key) const {
  expect_kind(spec(key), {ArgKind::text});
  return need<std::string>(present(key), key);
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  expect_kind(spec(key), {ArgKind::text});
  const json* v = present(key);
  if (v == nullptr) return std::nullopt;
  return v->get<std::string>();
}

std::int64_t Args::integer(std::string_view key) const {
  expect_kind(spec(key), {ArgKind::integer, ArgKind::integer32});
  return need<std::int64_t>(present(key), key);
}

std::optional<std::int64_t> Args::optional_integer(std::string_view key) const {
  expect_kind(spec(key), {ArgKind::integer, ArgKind::integer32});
  const json* v = present(key);
  if (v == nullptr) return std::nullopt;
  return v->get<std::int64_t>();
}

std::uint64_t Args::unsigned_integer(std::string_view key) const {
  expect_kind(spec(key), {ArgKind::unsigned_integer, ArgKind::port, ArgKind::unsigned8});
  return need<std::uint64_t>(present(key), key);
}

std::optional<std::uint64_t> Args::optional_unsigned(std::string_view key) const {
  expect_kind(spec(key), {ArgKind::unsigned_integer, ArgKind::port, ArgKind::unsigned8});
  const json* v = present(key);
  if (v == nullptr) return std::nullopt;
  return v->get<std::uint64_t>();
}

bool Args::boolean(std::string_view key) const {
  expect_kind(spec(key), {ArgKind::boolean});
  return need<bool>(present(key), key);
}

std::optional<bool> Args::optional_boolean(std::string_view key) const {
  expect_kind(spec(key), {ArgKind::boolean});
  const json* v = present(key);
  if (v == nullptr) return std::nullopt;
  return v->get<bool>();
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  expect_kind(spec(key), {ArgKind::text_list});
  return need<std::vector<std::string>>(present(key), key);
}

const json& Args::value(std::string_view key) const {
  expect_kind(spec(key), {ArgKind::any, ArgKind::object, ArgKind::record, ArgKind::record_list});
  static const json null_value;
  const json* v = present(key);
  return v == nullptr ? null_value : *v;
}

const std::any& Args::record_value(std::string_view key) const {
  expect_kind(spec(key), {ArgKind::record, ArgKind::record_list});
  const auto it = records_.find(key);
  if (it == records_.end())
    throw std::logic_error("record argument " + std::string(key) + " is absent");
  return it->second;
}

}  // namespace corvane::host
