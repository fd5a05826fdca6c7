// Random and mutated JSON texts: the text reader must answer every one, value or error,
// without crashing or hanging; whatever it accepts must read back the same once written.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "records/record.hpp"

namespace corvane::records {
namespace {

// The three members differ on purpose: a string, a list that may be null, and a free JSON value
// that may be left out.
struct Probe {
  std::string id;
  std::optional<std::vector<std::int32_t>> values;
  Json rest;
};
inline auto describe_record(std::type_identity<Probe>) {
  return record<Probe>("Probe", field("id", &Probe::id), field("values", &Probe::values),
                       field("rest", &Probe::rest).defaulted());
}

// Order matters, because the last loop of the first test reads entries 0 to 2 as a Probe: by keys,
// by position, and without `rest`. Entry 3 is an array around one object and serves only as
// material for mutation.
const char* const seeds[] = {
    R"({"id":"a","values":[1,-2,3],"rest":{"k":[true,false,null,"s\u00e9\n",1.5e3]}})",
    R"(["b",null,[[],{},"x\\y"]])",
    "{\n  \"id\": \"c\",\n  \"values\": []\n}",
    R"([{"a":{"b":{"c":[1,2,{"d":"\ud83d\ude00"}]}}}])",
};

std::string random_text(std::mt19937& rng) {
  // Bytes are picked one at a time, so 0xc3 and 0xa9 usually land apart and give broken UTF-8.
  static const std::string alphabet = "{}[]\":,\\ \n\t-+.eE0123456789abcdefnultrsu\x01\xc3\xa9\xff";
  std::uniform_int_distribution<std::size_t> len(0, 64), pick(0, alphabet.size() - 1);
  std::string s;
  for (std::size_t n = len(rng); n > 0; --n) s.push_back(alphabet[pick(rng)]);
  return s;
}

std::string mutate(std::string s, std::mt19937& rng) {
  // `\\0` here is a backslash followed by the digit 0, not a NUL byte.
  static const std::string bytes = "{}[]\":,\\0-e. x\x80";
  std::uniform_int_distribution<int> op(0, 3);
  // Erasing or truncating can empty the string, and size() - 1 would then wrap, so the loop stops
  // early.
  for (int k = std::uniform_int_distribution<int>(1, 4)(rng); k > 0 && !s.empty(); --k) {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, s.size() - 1)(rng);
    const char b = bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng)];
    switch (op(rng)) {
      case 0: s.erase(at, 1); break;
      case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), b); break;
      case 2: s[at] = b; break;
      default: s.resize(at); break;
    }
  }
  return s;
}

void check(const std::string& text) {
  auto parsed = parse_value(text);
  if (parsed) {
    auto again = parse_value(compact_text(*parsed));
    ASSERT_TRUE(again) << text;
    // Values are compared, not texts, since whitespace and escapes may change when written.
    EXPECT_EQ(*again, *parsed) << text;
  } else {
    EXPECT_NE(parsed.error().text().find(" at line "), std::string::npos) << text;
  }
  auto probe = from_text<Probe>(text);
  if (!probe) {
    EXPECT_FALSE(probe.error().message().empty());
  }
  TextReader reader(text);
  (void)reader.skip();
}

TEST(TextReaderRandom, AnswersEveryInputWithoutCrashing) {
  // The fixed seed repeats the same inputs on each run with a given standard library.
  std::mt19937 rng(20261215);
  for (int n = 0; n < 20000; ++n) check(random_text(rng));
  for (int n = 0; n < 20000; ++n)
    check(mutate(seeds[static_cast<std::size_t>(n) % std::size(seeds)], rng));
  for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(from_text<Probe>(seeds[k])) << seeds[k];
}

TEST(TextReaderRandom, DeepInputsOfEveryBracketKind) {
  for (const char* unit : {"[", "{\"a\":", "[{\"a\":"}) {
    // At 100000 bytes, `[` nests 100000 levels and the five-byte `{"a":` 20000.
    std::string deep;
    while (deep.size() < 100000) deep += unit;
    EXPECT_FALSE(parse_value(deep));
    TextReader reader(deep);
    EXPECT_FALSE(reader.skip());  // ends in EOF, walked without recursion
  }
}

}  // namespace
}  // namespace corvane::records
