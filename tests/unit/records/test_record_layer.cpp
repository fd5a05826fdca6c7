// The record layer's rules, on small records of its own, from every source and form.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record_cases.hpp"
#include "records/record.hpp"

namespace corvane::records::layer_test {

// The defaulted comparison is there for the round-trip checks, which compare whole records. It is
// used as the nested record inside `Sample`.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};
// The `type_identity` argument picks the overload without needing a value of the type. The order
// of the fields is significant: it sets the places in the array form, the order of written keys,
// and which missing field is reported first.
inline auto describe_record(std::type_identity<Point>) {
  return record<Point>("Point", field("x", &Point::x), field("y", &Point::y));
}

enum class Mode { legacy, modern };
// The texts carry no enumerator names, so they are matched by position and must stay in the order
// of the enumerators.
inline auto describe_enum(std::type_identity<Mode>) {
  return enum_table<Mode>({"legacy", "modern"});
}

// Covers the usual field kinds in one record: required, optional, ranged integer, list, nested
// record and a flag with a default.
struct Sample {
  std::string id;
  std::optional<std::string> title;
  std::uint8_t level = 0;
  std::vector<std::string> tags;
  std::optional<Point> at;
  bool flag = false;
  bool operator==(const Sample&) const = default;
};
// `tags` is also read under the name `labels`, but errors and output use `tags`. The two optional
// fields may be absent from an object. `flag` is not optional; it is declared as defaulted, which
// also allows it to be left off the end of an array.
inline auto describe_record(std::type_identity<Sample>) {
  return record<Sample>("Sample", field("id", &Sample::id), field("title", &Sample::title),
                        field("level", &Sample::level),
                        field("tags", &Sample::tags).alias("labels"), field("at", &Sample::at),
                        field("flag", &Sample::flag).defaulted());
}

// A single field, needed for the messages that say "1 element" instead of "elements".
struct One {
  std::string name;
  bool operator==(const One&) const = default;
};
inline auto describe_record(std::type_identity<One>) {
  return record<One>("One", field("name", &One::name));
}

struct Loose {
  std::optional<std::string> a;
  std::uint64_t n = 7;
  bool operator==(const Loose&) const = default;
};
// `a` is dropped from the output when absent. The default of `n` comes from a function, and the
// unary plus turns the lambda into the plain function pointer. A default of 7 instead of 0 shows
// that the function is really used.
inline auto describe_record(std::type_identity<Loose>) {
  return record<Loose>("Loose", field("a", &Loose::a).omit_when_absent(),
                       field("n", &Loose::n).defaulted(+[] { return std::uint64_t{7}; }));
}

struct Settings {
  std::string device_id;
  std::optional<std::string> topic;
  Json extra;
  bool operator==(const Settings&) const = default;
};
// Accepts the object form alone, and gathers members it does not know in `extra`, so that they
// survive being read and written again.
inline auto describe_record(std::type_identity<Settings>) {
  return record<Settings>("Settings", field("device_id", &Settings::device_id),
                          field("topic", &Settings::topic))
      .only_object()
      .keep_unknown(&Settings::extra);
}

// An optional enumeration, so that null and absence can be tested next to the enumeration forms.
struct WithMode {
  std::optional<Mode> mode;
  bool operator==(const WithMode&) const = default;
};
inline auto describe_record(std::type_identity<WithMode>) {
  return record<WithMode>("WithMode", field("mode", &WithMode::mode));
}

using testing::text_error;
using testing::value_error;

// Reads the text into a buffer first and the record from that buffer. Buffered content keeps
// repeated keys but no positions. The "unparsable" prefix separates broken JSON from a record that
// was refused.
template <class T>
std::string buffered_error(std::string_view text) {
  TextReader reader(text);
  auto b = reader.read_buffered();
  if (!b) return "unparsable: " + b.error().text();
  auto r = from_buffered<T>(*b);
  return r ? std::string("ok") : r.error().text();
}

// Every field present, with a null, a nested record and a negative number, as the plain accepted
// case.
const char* const full =
    R"({"id":"a","title":null,"level":3,"tags":["x"],"at":{"x":1,"y":-2},"flag":true})";

// One input with two expectations, because reading from text and reading from a parsed value do
// not always agree.
struct Case {
  const char* input;
  const char* from_text;   // "ok" or the error with position
  const char* from_value;  // "ok" or the error without position
};

TEST(RecordLayer, ReadsEveryShapeAndRefusesWithTheFixedTexts) {
  // Where the columns differ, the sources do too. A repeated `id` is refused from text at its
  // closing quote, yet accepted from a parsed value, which holds just the last one. For
  // `"title":null,"title":5`, text reports the duplicate before the 5 is looked at, while the
  // value reader sees nothing but the 5. With `"tags":[}}`, text stops at the repeated key and
  // does not reach the broken list, which the parser rejects. Missing fields are named in declared
  // order, skipping optional ones: `{"id":"a"}` lacks `level`, not `title`.
  const Case cases[] = {
      {full, "ok", "ok"},
      {R"({"flag":true,"at":null,"tags":[],"level":0,"title":"t","id":"a"})", "ok", "ok"},
      {R"(["a",null,3,["x"],[1,2],true])", "ok", "ok"},
      {R"(["a",null,3,["x"],null])", "ok", "ok"},  // the defaulted last field may be left out
      {R"({"id":"a","level":1,"tags":[],"z":{"deep":[[[[{"q":null}]]]]}})", "ok", "ok"},
      {R"({"id":"a","level":1,"labels":["l"]})", "ok", "ok"},
      {R"({"id":"a","level":1,"tags":[],"labels":[]})",
       "duplicate field `tags` at line 1 column 38", "duplicate field `tags`"},
      {R"({"id":"a","id":"b","level":1,"tags":[]})", "duplicate field `id` at line 1 column 14",
       "ok"},
      {R"({"title":null,"title":5})", "duplicate field `title` at line 1 column 21",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","level":1,"tags":[],"tags":[}})", "duplicate field `tags` at line 1 column 36",
       "unparsable"},
      {R"({"id":"a"})", "missing field `level` at line 1 column 10", "missing field `level`"},
      {R"({})", "missing field `id` at line 1 column 2", "missing field `id`"},
      {R"({"id":null,"level":1,"tags":[]})",
       "invalid type: null, expected a string at line 1 column 10",
       "invalid type: null, expected a string"},
      {R"({"id":5,"level":1,"tags":[]})",
       "invalid type: integer `5`, expected a string at line 1 column 7",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","level":300,"tags":[]})",
       "invalid value: integer `300`, expected u8 at line 1 column 21",
       "invalid value: integer `300`, expected u8"},
      {R"({"id":"a","level":-1,"tags":[]})",
       "invalid value: integer `-1`, expected u8 at line 1 column 20",
       "invalid value: integer `-1`, expected u8"},
      {R"({"id":"a","level":3.0,"tags":[]})",
       "invalid type: floating point `3.0`, expected u8 at line 1 column 21",
       "invalid type: floating point `3.0`, expected u8"},
      {R"({"id":"a","level":"3","tags":[]})",
       "invalid type: string \"3\", expected u8 at line 1 column 21",
       "invalid type: string \"3\", expected u8"},
      {R"({"id":"a","level":1,"tags":"x"})",
       "invalid type: string \"x\", expected a sequence at line 1 column 30",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"id":"a","level":1,"tags":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 29",
       "invalid type: integer `1`, expected a string"},
      {R"({"id":"a","level":1,"tags":[],"flag":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 38",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"a","level":1,"tags":[],"at":[1]})",
       "invalid length 1, expected struct Point with 2 elements at line 1 column 38",
       "invalid length 1, expected struct Point with 2 elements"},
      {R"({"id":"a","level":1,"tags":[],"at":[1,2,3]})", "trailing characters at line 1 column 41",
       "invalid length 3, expected fewer elements in array"},
      {R"({"id":"a","level":1,"tags":[],"at":[1,2,]})", "trailing comma at line 1 column 41",
       "unparsable"},
      {R"({"id":"a","level":1,"tags":[],"at":"p"})",
       "invalid type: string \"p\", expected struct Point at line 1 column 38",
       "invalid type: string \"p\", expected struct Point"},
      {R"([])", "invalid length 0, expected struct Sample with 6 elements at line 1 column 2",
       "invalid length 0, expected struct Sample with 6 elements"},
      {R"(["a",null])",
       "invalid length 2, expected struct Sample with 6 elements at line 1 column 10",
       "invalid length 2, expected struct Sample with 6 elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct Sample at line 1 column 4",
       "invalid type: boolean `true`, expected struct Sample"},
      {R"("s")", "invalid type: string \"s\", expected struct Sample at line 1 column 3",
       "invalid type: string \"s\", expected struct Sample"},
      {R"(2.5)", "invalid type: floating point `2.5`, expected struct Sample at line 1 column 3",
       "invalid type: floating point `2.5`, expected struct Sample"},
      {R"(1e20)", "invalid type: floating point `1e20`, expected struct Sample at line 1 column 4",
       "invalid type: floating point `1e20`, expected struct Sample"},
      {R"(-4)", "invalid type: integer `-4`, expected struct Sample at line 1 column 2",
       "invalid type: integer `-4`, expected struct Sample"},
      {R"({"id":"a","level":1,"tags":[]} x)", "trailing characters at line 1 column 32",
       "unparsable"},
      {"{\n  \"id\": \"a\",\n  \"level\": 1\n}", "missing field `tags` at line 4 column 1",
       "missing field `tags`"},
  };
  for (const Case& c : cases) {
    // Adds the input to each failure message, as the checks below do not print it.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text_error<Sample>(c.input), c.from_text);
    const std::string v = value_error<Sample>(c.input);
    // For broken JSON just the prefix is compared; the wording of syntax errors has its own test.
    if (std::string_view(c.from_value) == "unparsable")
      EXPECT_EQ(v.rfind("unparsable", 0), 0u) << v;
    else
      EXPECT_EQ(v, c.from_value);
  }
}

TEST(RecordLayer, SyntaxErrorsOfJsonText) {
  // The column is that of the last character consumed, so an empty input gives 0. A word cut off
  // by the end of input, `[nul`, is an early end, while a wrong letter, `[nulx`, is an unexpected
  // word. A trailing comma is reported at the bracket or brace after it. The inputs are left open
  // after the fault where possible, which shows that the first error ends the reading.
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"id", "EOF while parsing a string at line 1 column 4"},
      {"{\"id\" 1", "expected `:` at line 1 column 7"},
      {"[\"a\" 1", "expected `,` or `]` at line 1 column 6"},
      {"{\"id\":\"a\" 1", "expected `,` or `}` at line 1 column 11"},
      {"[nul", "EOF while parsing a value at line 1 column 4"},
      {"[nulx", "expected ident at line 1 column 5"},
      {"[}", "expected value at line 1 column 2"},
      {"[\"\\x\"", "invalid escape at line 1 column 4"},
      {"[01", "invalid number at line 1 column 3"},
      {"[1e400", "number out of range at line 1 column 6"},
      {"[\"\xff\"", "invalid unicode code point at line 1 column 4"},
      {"[\"\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"[\"\\uD800\"]", "unexpected end of hex escape at line 1 column 9"},
      {"[\"\\u12", "EOF while parsing a string at line 1 column 6"},
      {"{\"id\":\"a\",}", "trailing comma at line 1 column 11"},
      {"[1,]", "trailing comma at line 1 column 4"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    auto r = parse_value(input);
    // Fatal, because the next line takes the error out of the result.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), expected);
  }
}

TEST(RecordLayer, NestingLimitIsAnErrorNeverAStackOverflow) {
  // Far deeper than the limit, so reading must stop by counting and not by running out of stack or
  // input.
  const std::string deep(100000, '[');
  // 127 levels are allowed, so the opening bracket that would start level 128 is the one reported.
  EXPECT_EQ(parse_value(deep).error().text(), "recursion limit exceeded at line 1 column 128");
  // The typed list counts as a level as well, so the limit falls at the same column as for a plain
  // parse.
  EXPECT_EQ(text_error<std::vector<Json>>(deep), "recursion limit exceeded at line 1 column 128");

  // The exact limit with balanced brackets, then one level more, so an off-by-one change in the
  // count is caught on either side.
  std::string at_limit = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_value(at_limit));
  std::string over = std::string(128, '[') + std::string(128, ']');
  EXPECT_FALSE(parse_value(over));

  // Skipped values take no level, kept values do.
  std::string skipped =
      R"({"id":"a","level":1,"tags":[],"z":)" + deep.substr(0, 5000) + std::string(5000, ']') + "}";
  // The unknown `z` is 5000 lists deep and still passes, because `Sample` drops it without
  // building a value.
  EXPECT_EQ(text_error<Sample>(skipped), "ok");
  std::string kept =
      R"({"device_id":"d","z":)" + deep.substr(0, 5000) + std::string(5000, ']') + "}";
  // `Settings` keeps unknown members, so the same depth is refused. The prefix is 21 characters
  // long and the outer object takes one level, so the 127th bracket is one level too many: 21 +
  // 127 gives column 148.
  EXPECT_EQ(text_error<Settings>(kept), "recursion limit exceeded at line 1 column 148");
}

TEST(RecordLayer, ParsedValueKeepsTheLastOfARepeatedKey) {
  const char* text = R"({"id":"a","id":"b","level":1,"tags":[]})";
  // The first `id` is already gone from the parsed value, so the record reader has no repetition
  // to refuse.
  auto parsed = parse_value(text);
  ASSERT_TRUE(parsed);
  auto r = from_value<Sample>(*parsed);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "b");
  // The buffered source keeps both and so refuses them.
  EXPECT_EQ(buffered_error<Sample>(text), "duplicate field `id`");
}

TEST(RecordLayer, OverLongArrayFormPerSource) {
  // Each source words the same excess differently. Text finds a third value where it expected the
  // end, and a comma followed by the closing bracket is a trailing comma, placed at that bracket
  // even with spaces between. A parsed value says "fewer elements in array", and buffered content
  // states the number it wanted.
  EXPECT_EQ(text_error<Point>("[1,2,3]"), "trailing characters at line 1 column 6");
  EXPECT_EQ(text_error<Point>("[1,2 , ]"), "trailing comma at line 1 column 8");
  EXPECT_EQ(value_error<Point>("[1,2,3]"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(buffered_error<Point>("[1,2,3]"), "invalid length 3, expected 2 elements in sequence");
  // With one field, the message uses the singular.
  EXPECT_EQ(buffered_error<One>(R"(["a","b"])"),
            "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(value_error<One>("[]"), "invalid length 0, expected struct One with 1 element");
}

TEST(RecordLayer, DefaultedAndOmittedFields) {
  // An empty object is a complete `Loose`: `a` is absent and `n` takes its default of 7. Written
  // again, `a` leaves no key behind.
  auto r = from_text<Loose>("{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Loose{std::nullopt, 7}));
  EXPECT_EQ(to_compact(*r), R"({"n":7})");
  // The default also covers a value left off the end of the array.
  EXPECT_EQ(from_text<Loose>(R"(["x"])").value(), (Loose{"x", 7}));
  // `a` is optional but not declared as defaulted, so an array has to give at least its place,
  // even though an object may omit it.
  EXPECT_EQ(text_error<Loose>("[]"),
            "invalid length 0, expected struct Loose with 2 elements at line 1 column 2");
  EXPECT_EQ(to_compact(Loose{"x", 1}), R"({"a":"x","n":1})");
}

TEST(RecordLayer, KeepsUnknownMembersWhereDeclared) {
  // Contains unknown members in mixed order, a repeated unknown one, and `Topic`, which differs
  // from a declared name by case alone.
  const char* text =
      R"({"limits":{"b":1,"a":2.0},"device_id":"u1","color":"red","color":"blue","Topic":null})";
  auto r = from_text<Settings>(text);
  ASSERT_TRUE(r);
  // Declared fields come first, in declared order, then the kept members sorted by byte value, so
  // `Topic` precedes `color`. Of the repeated `color` the last one stays. The keys inside `limits`
  // are sorted as well, and its 2.0 keeps its decimal.
  EXPECT_EQ(
      to_compact(*r),
      R"({"device_id":"u1","topic":null,"Topic":null,"color":"blue","limits":{"a":2.0,"b":1}})");
  // Repetition is tolerated for unknown members but refused for declared ones, even if the first
  // value was null.
  EXPECT_EQ(text_error<Settings>(R"({"device_id":"u1","topic":null,"topic":"t"})"),
            "duplicate field `topic` at line 1 column 38");
  // The list is refused because the record is declared as object-only. Nothing has been consumed
  // at that point, hence column 0.
  EXPECT_EQ(text_error<Settings>(R"(["u1",null])"),
            "invalid type: sequence, expected struct Settings at line 1 column 0");
  EXPECT_EQ(value_error<Settings>("null"), "invalid type: null, expected struct Settings");
}

TEST(RecordLayer, UnitEnumerations) {
  // From text, anything that is neither a string nor a single-key object gives a bare "expected
  // value", whereas the parsed value names what it found. An object with two keys fails at the
  // comma where the closing brace was due. `{1:null}` is not valid JSON, yet the typed reader
  // reports the number as a bad identifier before the syntax matters.
  const Case cases[] = {
      {R"({"mode":"modern"})", "ok", "ok"},
      {R"({"mode":{"legacy":null}})", "ok", "ok"},
      {R"({"mode":null})", "ok", "ok"},
      {R"({"mode":"Legacy"})",
       "unknown variant `Legacy`, expected `legacy` or `modern` at line 1 column 16",
       "unknown variant `Legacy`, expected `legacy` or `modern`"},
      {R"({"mode":true})", "expected value at line 1 column 9",
       "invalid type: boolean `true`, expected string or map"},
      {R"({"mode":[]})", "expected value at line 1 column 9",
       "invalid type: sequence, expected string or map"},
      {R"({"mode":{}})", "expected value at line 1 column 10",
       "invalid value: map, expected map with a single key"},
      {R"({"mode":{"legacy":null,"modern":null}})", "expected value at line 1 column 22",
       "invalid value: map, expected map with a single key"},
      {R"({"mode":{"legacy":1}})", "invalid type: integer `1`, expected unit at line 1 column 19",
       "invalid type: integer `1`, expected unit"},
      {R"({"mode":{"legacy":{}}})", "invalid type: map, expected unit at line 1 column 18",
       "invalid type: map, expected unit"},
      {R"({"mode":{1:null}})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 10", "unparsable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text_error<WithMode>(c.input), c.from_text);
    const std::string v = value_error<WithMode>(c.input);
    if (std::string_view(c.from_value) == "unparsable")
      EXPECT_EQ(v.rfind("unparsable", 0), 0u) << v;
    else
      EXPECT_EQ(v, c.from_value);
  }
  // The object form is accepted for reading but not used for writing. An absent value is written
  // as null, as the field is not marked to be omitted.
  EXPECT_EQ(to_compact(WithMode{Mode::modern}), R"({"mode":"modern"})");
  EXPECT_EQ(to_compact(WithMode{}), R"({"mode":null})");
}

TEST(RecordLayer, WrittenForms) {
  // The string mixes characters that need escaping with ones that must not get it: the two UTF-8
  // bytes, the slash and the 0x7f byte are written unchanged.
  Sample s{"a\"\\\t\x01\xc3\xa9/\x7f", std::nullopt, 3, {"x", "y"}, Point{1, -2}, true};
  EXPECT_EQ(to_compact(s),
            "{\"id\":\"a\\\"\\\\\\t\\u0001\xc3\xa9/"
            "\x7f\",\"title\":null,\"level\":3,\"tags\":[\"x\",\"y\"],"
            "\"at\":{\"x\":1,\"y\":-2},\"flag\":true}");
  Sample empty{"e", "t", 0, {}, std::nullopt, false};
  // Two spaces per level, an empty list kept on one line, and no newline after the closing brace.
  EXPECT_EQ(to_indented(empty), R"({
  "id": "e",
  "title": "t",
  "level": 0,
  "tags": [],
  "at": null,
  "flag": false
})");
  EXPECT_EQ(to_indented(s.tags), "[\n  \"x\",\n  \"y\"\n]");
  // A parsed value sorts its keys, so this text starts with `at`, while the direct writer above
  // keeps the declared order and starts with `id`. Code that compares or hashes bytes must not mix
  // the two.
  EXPECT_EQ(compact_text(to_value(s)),
            "{\"at\":{\"x\":1,\"y\":-2},\"flag\":true,\"id\":\"a\\\"\\\\\\t\\u0001\xc3\xa9/"
            "\x7f\",\"level\":3,"
            "\"tags\":[\"x\",\"y\"],\"title\":null}");
  // Every form reads back as the record written.
  EXPECT_EQ(from_text<Sample>(to_compact(s)).value(), s);
  EXPECT_EQ(from_text<Sample>(to_indented(s)).value(), s);
  EXPECT_EQ(from_value<Sample>(to_value(s)).value(), s);
}

// Strings are scanned a word at a time, with an overlapping last word: every length and
// every place of an escape must come out as a byte-by-byte escaper writes it.
TEST(RecordLayer, StringsAreEscapedAtEveryLengthAndPlace) {
  // A deliberately simple reference for the comparison. It knows short forms for newline and tab
  // alone, which is enough because the special characters tried below include no other control
  // character that has one.
  const auto escaped_bytewise = [](std::string_view v) {
    std::string out = "\"";
    for (const char ch : v) {
      // Where `char` is signed, bytes from 0x80 up would be negative and would pass the test for
      // control characters below. The cast prevents that.
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20) {
        static constexpr char k_hex[] = "0123456789abcdef";
        // The two digits come from the high and low half of the byte: 0x1f gives 1 and 15, so the
        // text ends in `001f`.
        out += "\\u00";
        out += k_hex[c >> 4];
        out += k_hex[c & 15];
      } else {
        out += ch;
      }
    }
    return out + "\"";
  };
  // The lengths lie at and around multiples of 4 and 8, where a scan by words changes from whole
  // words to the remainder. The long one covers many words in a row.
  for (const std::size_t length : {0, 1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 31, 4100}) {
    const std::string plain = [&] {
      std::string text;
      // Alternates bytes from 0xc3 to 0xc7 with 0x7f. None of them needs an escape, but they have
      // the high bit set or lie at the top of the ASCII range, where a faulty word-wide test would
      // be likely to trip.
      for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>(i % 2 ? 0x7f : 0xc3 + i % 5);
      return text;
    }();
    for (const char special : {'"', '\\', '\x01', '\n', '\t', '\x1f'}) {
      // Short texts try every place, and `at == length` leaves the text without an escape. The
      // long text moves in steps of 1023, through 0, 1023, 2046, 3069 and 4092, so its last try
      // falls within the final eight bytes.
      for (std::size_t at = 0; at <= length; at += length > 64 ? 1023 : 1) {
        std::string text = plain;
        if (at < length) text[at] = special;
        SCOPED_TRACE(::testing::Message() << "length " << length << ", escape at " << at);
        // Starts with content, so the test also notices an escaper that overwrites the output
        // instead of appending to it.
        std::string out = "x";
        append_json_string(out, text);
        EXPECT_EQ(out, "x" + escaped_bytewise(text));
        // The same string twice, so the second copy is written after output of varying length and
        // starts at a different offset.
        EXPECT_EQ(to_compact(std::vector<std::string>{text, text}),
                  "[" + escaped_bytewise(text) + "," + escaped_bytewise(text) + "]");
      }
    }
  }
}

TEST(RecordLayer, NumberForms) {
  // The first two numbers are the limits of the 64-bit integers. The third is one past the
  // unsigned limit and becomes floating point instead of an error, losing its last digits when
  // written. `-0` comes out as 0, and 1e2 as 100.0.
  auto v = parse_value(
      "[18446744073709551615,-9223372036854775808,18446744073709551616,-0,2.0,1e2,0.1]");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_integer());
  EXPECT_TRUE((*v)[2].is_number_float());
  EXPECT_EQ(compact_text(*v),
            "[18446744073709551615,-9223372036854775808,1.8446744073709552e19,0,2.0,100.0,0.1]");
  // Negative zero keeps its sign as a double. The pair 1e15 and 1e16 marks the change to exponent
  // notation.
  const std::pair<double, const char*> floats[] = {
      {3.0, "3.0"},        {2.5, "2.5"},       {1e20, "1e20"},     {1e15, "1000000000000000.0"},
      {1e16, "1e16"},      {0.0001, "0.0001"}, {1.5e-7, "1.5e-7"}, {-0.0, "-0.0"},
      {123.456, "123.456"}};
  for (const auto& [x, text] : floats) EXPECT_EQ(format_double(x), text);
  EXPECT_EQ(format_float(0.1f), "0.1");
  TextWriter w(TextWriter::Style::compact);
  w.begin_array();
  // Number text is passed through unchanged, so "1.50" keeps its final zero, while the double 2 is
  // formatted and gains ".0".
  w.write_number_text("1.50");
  w.write_double(2);
  w.end_array();
  EXPECT_EQ(w.take(), "[1.50,2.0]");
}

TEST(RecordLayer, FoundStringsAreEscaped) {
  EXPECT_EQ(found::string("a\"b\\c\n\x01"), "string \"a\\\"b\\\\c\\n\\u{1}\"");
}

}  // namespace corvane::records::layer_test

namespace corvane::records::layer_test {

TEST(RecordLayer, InternallyTaggedUnionWithTheTagAnywhere) {
  // The index of a name here is the `variant` number returned by the reader, so the order must
  // agree with the branches below.
  static constexpr std::string_view kinds[] = {"point", "one"};
  // A generic lambda, so the same steps run on a text reader and on a value reader.
  auto read = [](auto& reader) -> std::string {
    // Finds the tag wherever it stands and hands back the other members as buffered content. Which
    // record to read is decided from the index after that.
    auto t = read_internally_tagged(reader, "internally tagged enum Shape", "type", kinds);
    if (!t) return t.error().text();
    if (t->variant == 0) {
      // The content no longer has positions, so an error found here has none, as the repeated `x`
      // in the last case shows.
      auto p = from_buffered<Point>(t->content);
      return p ? "point " + std::to_string(p->x) : p.error().text();
    }
    auto o = from_buffered<One>(t->content);
    return o ? "one " + o->name : o.error().text();
  };
  // In the array form the first element is the tag and the rest are the fields in order, so
  // `["point",4,5]` gives x = 4. Errors about the tag itself still carry a position, because they
  // arise while the text is being read.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"x":1,"type":"point","y":2})", "point 1"},
      {R"({"name":"n","type":"one"})", "one n"},
      {R"(["point",4,5])", "point 4"},
      {R"({"x":1,"y":2})", "missing field `type` at line 1 column 13"},
      {R"({"type":"one","type":"one"})", "duplicate field `type` at line 1 column 20"},
      {R"({"type":"two"})", "unknown variant `two`, expected `point` or `one` at line 1 column 13"},
      {R"({"type":5})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"(7)",
       "invalid type: integer `7`, expected internally tagged enum Shape at line 1 column 1"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"({"type":"point","x":1,"x":2,"y":3})", "duplicate field `x`"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    TextReader text(input);
    EXPECT_EQ(read(text), expected);
  }
  // The second source, with the tag in the middle of the text, to show that the order of members
  // does not matter there either.
  auto value = parse_value(R"({"y":2,"type":"point","x":3})").value();
  ValueReader from_value_reader(value);
  EXPECT_EQ(read(from_value_reader), "point 3");
}

}  // namespace corvane::records::layer_test

namespace corvane::records::layer_test {

TEST(RecordLayer, AdjacentlyTaggedUnion) {
  static constexpr std::string_view kinds[] = {"point", "none"};
  auto read = [](std::string_view text) -> std::string {
    TextReader reader(text);
    std::string got;
    // The callback gets the variant index and a pointer to the content reader. The pointer is null
    // when there is no content, so each variant decides for itself whether that is an error.
    auto v = read_adjacently_tagged(reader, "adjacently tagged enum Thing", "t", "c", kinds,
                                    [&](std::size_t variant, Reader* content) -> ReadStatus {
                                      // The "none" variant needs no content and succeeds before
                                      // the pointer is looked at.
                                      if (variant == 1) return {};
                                      if (!content)
                                        return Err(ReadError(errors::missing_field("c")));
                                      // Reads through the general `Reader` interface, so the same
                                      // code serves content read directly and content held back
                                      // because it came before its tag.
                                      auto p = Codec<Point>::read(*content);
                                      if (!p) return Err(std::move(p).error());
                                      // The callback returns just a status, so the result leaves
                                      // through the captured string.
                                      got = "point " + std::to_string(p->x);
                                      return {};
                                    });
    // Errors raised without a position, such as the missing `c`, get the reader's current one
    // here.
    if (!v) return reader.placed(v.error()).text();
    // The union ends at its own closing bracket or brace. This separate step checks what follows
    // it in the text.
    if (auto st = reader.finish(); !st) return st.error().text();
    return *v == 1 ? "none" : got;
  };
  // The content may come first, as in the second case, and unknown members such as `z` are
  // skipped. For `{"t":"point","c":{"x":1}}` the missing `y` is reported at column 24, the inner
  // closing brace, which shows that content after its tag is read in place. A repeated tag or
  // content is refused at the second key.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"t":"point","c":{"x":1,"y":2}})", "point 1"},
      {R"({"c":[4,5],"z":0,"t":"point"})", "point 4"},
      {R"(["point",[6,7]])", "point 6"},
      {R"({"t":"none"})", "none"},
      {R"({"t":"point"})", "missing field `c` at line 1 column 13"},
      {R"({"c":[1,2]})", "missing field `t` at line 1 column 11"},
      {R"({"t":"point","t":"none"})", "duplicate field `t` at line 1 column 16"},
      {R"({"t":"point","c":[1,2],"c":[1,2]})", "duplicate field `c` at line 1 column 26"},
      {R"({"t":"point","c":{"x":1}})", "missing field `y` at line 1 column 24"},
      {R"(["point"])",
       "invalid length 1, expected adjacently tagged enum Thing at line 1 column 9"},
      {R"(true)",
       "invalid type: boolean `true`, expected adjacently tagged enum Thing at line 1 column 4"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(read(input), expected) << input;
}

}  // namespace corvane::records::layer_test
