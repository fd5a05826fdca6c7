/*
 * Pulls a whole-number "id" out of a text that may not be valid JSON, using the parser's events
 * instead of building a document. `IdReader` tracks the nesting depth and whether the last key was
 * the top-level "id", and the next value event either takes the number or clears that mark. What
 * was found before an error stays found.
 */
#include "app/bridge/request_id.hpp"

#include <cstdint>
#include <string>

namespace corvane::app::bridge {

namespace {

using nlohmann::json;

// Follows the parse only as far as the top-level "id"; every other value is skipped.
class IdReader final : public nlohmann::json_sax<json> {
 public:
  std::optional<json> id;

  bool null() override { return value_seen(); }
  bool boolean(bool) override { return value_seen(); }
  bool number_integer(number_integer_t value) override {
    // The parser reports negative whole numbers here and the others as unsigned, so both events
    // have to take the id.
    if (awaiting_id()) id = json(value);
    return value_seen();
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (awaiting_id()) id = json(value);
    return value_seen();
  }
  bool number_float(number_float_t, const string_t&) override { return value_seen(); }
  bool string(string_t&) override { return value_seen(); }
  bool binary(binary_t&) override { return value_seen(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) in_object_ = true;
    ++depth_;
    key_is_id_ = false;
    return true;
  }
  bool key(string_t& name) override {
    // Depth 1 is the inside of the outermost value: in {"args":{"id":3},"id":7} the inner key
    // comes at depth 2 and is passed over, so the result is 7.
    key_is_id_ = depth_ == 1 && name == "id";
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    ++depth_;
    key_is_id_ = false;
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The first whole number wins: {"id":7,"id":8} gives 7.
  bool awaiting_id() const { return in_object_ && depth_ == 1 && key_is_id_ && !id; }
  bool value_seen() {
    key_is_id_ = false;
    return true;
  }
  bool close() {
    --depth_;
    key_is_id_ = false;
    return true;
  }

  int depth_ = 0;
  bool in_object_ = false;
  bool key_is_id_ = false;
};

}  // namespace

std::optional<json> readable_request_id(std::string_view text) {
  IdReader reader;
  // The parse result is ignored on purpose: {"id":7,"args": breaks off and fails, yet 7 has
  // already been read.
  json::sax_parse(text.begin(), text.end(), &reader);
  return reader.id;
}

}  // namespace corvane::app::bridge
