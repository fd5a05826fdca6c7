// Outside JSON is parsed only when it nests no deeper than the record reader allows.

#include <gtest/gtest.h>

#include <string>

#include "core/json_nesting.hpp"
#include "records/bounded_json.hpp"

namespace corvane::records {
namespace {

std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(BoundedJson, NestingIsCountedOutsideStrings) {
  struct Case {
    std::string text;
    bool too_deep;
  };
  const Case cases[] = {
      {nested(k_max_json_nesting), false},
      {nested(k_max_json_nesting + 1), true},
      {std::string(k_max_json_nesting + 1, '{'), true},
      // Brackets inside strings, escaped quotes included, are text.
      {"[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]", false},
      // Closing brackets never take the depth below zero.
      {std::string(500, ']') + nested(k_max_json_nesting), false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_nests_deeper_than(c.text), c.too_deep) << c.text.substr(0, 40);
  }
}

TEST(BoundedJson, ADeepTextIsRefusedAndAShallowOneParsed) {
  // Deep enough that copying or dumping the parsed tree would overrun the stack.
  EXPECT_TRUE(parse_bounded_json(nested(400'000)).is_discarded());
  EXPECT_TRUE(parse_bounded_json("{broken").is_discarded());
  const nlohmann::json shallow = parse_bounded_json(R"({"a":[{"b":[1,"]]]"]}]})");
  ASSERT_FALSE(shallow.is_discarded());
  EXPECT_EQ(shallow.dump(), R"({"a":[{"b":[1,"]]]"]}]})");
}

}  // namespace
}  // namespace corvane::records
