#pragma once
// Shared checks for the record tests: a record read back from every written form equals
// the record written, and error texts from both readers of a source text.

#include <gtest/gtest.h>

#include <string>

#include "record_cases.hpp"
#include "records/record.hpp"

namespace corvane::records::testing {

template <class T>
void expect_round_trip(const T& v) {
  auto compact = from_text<T>(to_compact(v));
  ASSERT_TRUE(compact) << compact.error().text();
  EXPECT_EQ(*compact, v);
  auto indented = from_text<T>(to_indented(v));
  ASSERT_TRUE(indented) << indented.error().text();
  EXPECT_EQ(*indented, v);
  auto value = from_value<T>(to_value(v));
  ASSERT_TRUE(value) << value.error().text();
  EXPECT_EQ(*value, v);
}

// "ok" or the error text with its position.
template <class T>
std::string text_outcome(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? std::string("ok") : r.error().text();
}

// "ok" or the error text of reading the parsed value of `text`.
template <class T>
std::string value_outcome(std::string_view text) {
  auto parsed = parse_value(text);
  if (!parsed) return "unparsable: " + parsed.error().text();
  auto r = from_value<T>(*parsed);
  return r ? std::string("ok") : r.error().text();
}

}  // namespace corvane::records::testing
