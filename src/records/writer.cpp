#include "records/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "records/error.hpp"

namespace corvane::records {

void append_json_string(std::string& out, std::string_view v) {
  out.push_back('"');
  // Runs that need no escape go in whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(v.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
        out += buf;
      }
    }
  }
  out.append(v.data() + run, v.size() - run);
  out.push_back('"');
}

void write_parsed(Writer& w, const nlohmann::json& v) {
  using nlohmann::json;
  switch (v.type()) {
    case json::value_t::null: w.write_null(); break;
    case json::value_t::boolean: w.write_bool(v.get<bool>()); break;
    case json::value_t::number_unsigned: w.write_unsigned(v.get<std::uint64_t>()); break;
    case json::value_t::number_integer: w.write_signed(v.get<std::int64_t>()); break;
    case json::value_t::number_float: w.write_double(v.get<double>()); break;
    case json::value_t::string: w.write_string(v.get_ref<const std::string&>()); break;
    case json::value_t::array:
      w.begin_array();
      for (const auto& e : v) write_parsed(w, e);
      w.end_array();
      break;
    case json::value_t::object:
      w.begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.write_key(it.key());
        write_parsed(w, it.value());
      }
      w.end_object();
      break;
    default: w.write_null(); break;
  }
}

// ---- text

void TextWriter::new_line() {
  out_.push_back('\n');
  out_.append(levels_.size() * 2, ' ');
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.has_members) out_.push_back(',');
  level.has_members = true;
  if (style_ == Style::indented) new_line();
}

void TextWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  levels_.push_back(Level{false, bracket == '{'});
}

void TextWriter::close(char bracket) {
  const bool had_members = levels_.back().has_members;
  levels_.pop_back();
  if (style_ == Style::indented && had_members) new_line();
  out_.push_back(bracket);
}

void TextWriter::write_null() {
  before_value();
  out_ += "null";
}
void TextWriter::write_bool(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
void TextWriter::write_unsigned(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}
void TextWriter::write_signed(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
}
void TextWriter::write_double(double v) {
  before_value();
  out_ += format_double(v);
}
void TextWriter::write_float(float v) {
  before_value();
  out_ += format_float(v);
}
void TextWriter::write_number_text(std::string_view text) {
  before_value();
  out_.append(text);
}
void TextWriter::write_string(std::string_view v) {
  before_value();
  append_json_string(out_, v);
}
void TextWriter::begin_object() { open('{'); }
void TextWriter::write_key(std::string_view key) {
  before_value();
  append_json_string(out_, key);
  out_ += style_ == Style::indented ? ": " : ":";
  after_key_ = true;
}
void TextWriter::end_object() { close('}'); }
void TextWriter::begin_array() { open('['); }
void TextWriter::end_array() { close(']'); }

// ---- parsed value

void ValueWriter::write_signed(std::int64_t v) {
  // A parsed value holds a non-negative integer as the unsigned kind.
  if (v >= 0)
    put(static_cast<std::uint64_t>(v));
  else
    put(v);
}

void ValueWriter::write_double(double v) {
  if (std::isfinite(v))
    put(v);
  else
    put(nullptr);
}

void ValueWriter::write_number_text(std::string_view text) {
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  write_double(v);
}

void ValueWriter::put(nlohmann::ordered_json v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return;
  }
  nlohmann::ordered_json& top = *stack_.back();
  if (top.is_array())
    top.push_back(std::move(v));
  else
    top[key_] = std::move(v);
}

void ValueWriter::begin_object() {
  put(nlohmann::ordered_json::object());
  nlohmann::ordered_json& top =
      stack_.empty() ? root_
                     : (stack_.back()->is_array() ? stack_.back()->back() : (*stack_.back())[key_]);
  stack_.push_back(&top);
}

void ValueWriter::begin_array() {
  put(nlohmann::ordered_json::array());
  nlohmann::ordered_json& top =
      stack_.empty() ? root_
                     : (stack_.back()->is_array() ? stack_.back()->back() : (*stack_.back())[key_]);
  stack_.push_back(&top);
}

void ValueWriter::close() { stack_.pop_back(); }

}  // namespace corvane::records
