/*
 * Pins down how CSV text becomes records and typed batches, and how records become file bytes.
 * Short inputs go in through from_text, while those meant to cross the input buffer go through a
 * temporary file and open. Either way the reader is pulled with next, which refills one CsvRecord
 * and yields true for a record, false at the end, or an error. The batch test consumes the header
 * row first and then moves the reader into CsvBatchReader. The writer test closes its file before
 * comparing the content byte for byte.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.hpp"
#include "trend/csv_batches.hpp"
#include "trend/csv_reader.hpp"
#include "trend/csv_writer.hpp"

namespace corvane::trend {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Drains the reader. The outer result carries an error and the bool inside it tells a record from
// the end, so they are tested in that order. The same CsvRecord is refilled by each call, hence
// the copy through to_strings. An error discards the records gathered so far.
Result<Records> read_all(CsvReader& reader) {
  Records records;
  CsvRecord record;
  for (;;) {
    auto more = reader.next(record);
    if (!more) return Err(more.error());
    if (!*more) return records;
    records.push_back(record.to_strings());
  }
}

struct DialectCase {
  const char* fault;  // what a reader that fails this case gets wrong
  std::string input;
  Records expected;
};

TEST(CsvReader, Dialects) {
  // A quote opens quoting only where a field has no text yet: the space in `a, "b,c"` is skipped,
  // but the quote in `a"b` is data. Some literals are split because a hex escape takes every hex
  // digit that follows: "\xBF" joined to "b" would be read as the single escape \xBFb, whereas the
  // T of "Time" ends the escape by itself.
  const std::vector<DialectCase> cases = {
      {"plain fields", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"a last record without line break is lost", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"CRLF leaves a CR in the last field", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"lone CR does not end a record", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"byte-order mark stays in the first header",
       "\xEF\xBB\xBFTime,Temp\n1,2\n",
       {{"Time", "Temp"}, {"1", "2"}}},
      {"a byte-order mark later in the file is data",
       "a\n\xEF\xBB\xBF"
       "b\n",
       {{"a"},
        {"\xEF\xBB\xBF"
         "b"}}},
      {"blank lines become records", "a,b\n\n\r\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
      {"white space around fields is kept", " a , b \n 1\t,\t2 \n", {{"a", "b"}, {"1", "2"}}},
      {"quoted comma splits the field", "t,v\nx,\"1,5\"\n", {{"t", "v"}, {"x", "1,5"}}},
      {"doubled quote inside quotes", "\"say \"\"hi\"\"\",b\n", {{"say \"hi\"", "b"}}},
      {"line break inside quotes ends the record",
       "\"two\nlines\",x\r\ny,z\n",
       {{"two\nlines", "x"}, {"y", "z"}}},
      {"space before an opening quote makes the quote literal", "a, \"b,c\"\n", {{"a", "b,c"}}},
      {"quote in the middle of a plain field starts quoting", "a\"b,c\n", {{"a\"b", "c"}}},
      {"text after a closing quote is dropped", "\"ab\"cd,e\n", {{"abcd", "e"}}},
      {"trailing comma loses the empty last field", "a,b,\n", {{"a", "b", ""}}},
      {"records of other lengths are refused",
       "a,b,c\n1\n1,2,3,4\n",
       {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}}},
      {"an empty quoted field is read as absent", "\"\",x\n", {{"", "x"}}},
      {"UTF-8 text is mangled",
       "Temp \xC2\xB0"
       "C,x\n",
       {{"Temp \xC2\xB0"
         "C",
         "x"}}},
  };
  for (const auto& c : cases) {
    auto reader = CsvReader::from_text(c.input);
    auto records = read_all(reader);
    // A failed read ends the test, since there would be no value to compare; a wrong value only
    // marks its case, and the loop goes on.
    ASSERT_TRUE(records) << c.fault << ": " << records.error();
    EXPECT_EQ(*records, c.expected) << c.fault;
  }
}

TEST(CsvReader, RefusesWhatIsNotCsvText) {
  struct Case {
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a,b\n1,\xFF\n", "CSV record on line 2, field 2: invalid utf-8"},
      {"a,b\nx,\"open\n\n", "CSV quoted field opened on line 2 is never closed"},
  };
  for (const auto& c : cases) {
    auto reader = CsvReader::from_text(c.input);
    auto records = read_all(reader);
    ASSERT_FALSE(records) << c.input;
    EXPECT_TRUE(records.error().starts_with(c.message)) << records.error();
  }
}

// Fields after those asked for are read over, in every form, and never held or checked.
TEST(CsvReader, KeepsOnlyTheFieldsAskedFor) {
  // The bare \xFF would be an error in a kept field. Here it stands in fields 3 and 4 only, past
  // the two that are kept, so those records still read well and count 4 fields.
  auto reader = CsvReader::from_text("a,b,c,d\n1,\"2,x\",\"3\n\",\xFF\n5\n6, 7 ,\xFF,\"\xFF\"\n");
  reader.keep_fields(2);
  CsvRecord record;
  std::vector<std::pair<std::vector<std::string>, std::size_t>> read;
  for (;;) {
    auto more = reader.next(record);
    ASSERT_TRUE(more) << more.error();
    if (!*more) break;
    read.emplace_back(record.to_strings(), record.fields_read());
    // A new setting applies from the next record on. The third record, "5", is therefore held with
    // no fields but still counts one as read, and the fourth again keeps two, "6" and "7".
    if (read.size() == 2) reader.keep_fields(0);
    if (read.size() == 3) reader.keep_fields(2);
  }
  const std::vector<std::pair<std::vector<std::string>, std::size_t>> expected = {
      {{"a", "b"}, 4}, {{"1", "2,x"}, 4}, {{}, 1}, {{"6", "7"}, 4}};
  EXPECT_EQ(read, expected);
}

// Fields not kept go by in runs that cross the input buffer, quoted ones among them.
TEST(CsvReader, PassesOverFieldsAcrossBufferBoundaries) {
  corvane::testing::TempDir dir;
  const auto path = dir / "wide.csv";
  std::string text = "1";
  for (int i = 0; i < 20'000; ++i) text += ", \"q,\"\"\n\" ,plain";
  text += "\r\n2,a\n";
  std::ofstream(path, std::ios::binary) << text;
  auto reader = CsvReader::open(path);
  ASSERT_TRUE(reader) << reader.error();
  reader->keep_fields(1);
  CsvRecord record;
  for (const auto& [first, fields, line] :
       {std::tuple{"1", 40'001u, 1u}, std::tuple{"2", 2u, 20'002u}}) {
    auto more = reader->next(record);
    ASSERT_TRUE(more && *more) << first;
    EXPECT_EQ(record.to_strings(), std::vector<std::string>{first});
    EXPECT_EQ(record.fields_read(), fields);
    EXPECT_EQ(record.line(), line);
  }
  EXPECT_FALSE(*reader->next(record));
}

// A record is read no further than its limits, and the reader then reads no more.
TEST(CsvReader, StopsARecordAtItsLimits) {
  struct Case {
    std::string input;
    std::size_t kept;
    Records::value_type held;
    CsvRecord::Cut cut;
  };
  using enum CsvRecord::Cut;
  const std::string wide(100'000, 'b');
  // The comma after "c" already opens a fourth field, so `a,b,c,` is cut even though nothing
  // follows it. Outer white space is not counted, inside quotes as well: `" abcd  "` fits in 4
  // bytes, but in `"abcd   e"` the later "e" makes the spaces count and the field is cut. A
  // doubled quote counts as one byte. A field that is not kept has no byte limit, so the wide one
  // ending in \xFF is passed over and the field count makes the cut.
  const std::vector<Case> cases = {
      {"a,b,c\n", 9, {"a", "b", "c"}, none},
      {"a,b,c,\n", 9, {"a", "b", "c"}, fields},
      {"a,b,c,d", 1, {"a"}, fields},
      {"a,\"b\",\"c,\" , " + wide, 9, {"a", "b", "c,"}, fields},
      {" abcd\t,\" abcd  \"  ,\"ab\"\"c\"\n", 9, {"abcd", "abcd", "ab\"c"}, none},
      {"abcde,x\n", 9, {"abcd"}, field_bytes},
      {"x,\"abcd   e\"\n", 9, {"x", "abcd"}, field_bytes},
      {"x,\"ab\"\"cd\"\n", 9, {"x", "ab\"c"}, field_bytes},
      {"x,a" + wide, 9, {"x", "abbb"}, field_bytes},
      {"x," + wide + "\xFF,c,d", 1, {"x"}, fields},
      {"x,abc\xC3\xA9", 9, {"x", "abc\xC3"}, field_bytes},  // cut inside a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    auto reader = CsvReader::from_text(c.input);
    reader.keep_fields(c.kept);
    // At most 3 fields in a record and 4 bytes in a field. The field limit counts fields read, not
    // fields kept: `a,b,c,d` is cut although only one is kept.
    reader.limit_records({3, 4});
    CsvRecord record;
    auto read = reader.next(record);
    ASSERT_TRUE(read && *read) << (read ? "" : read.error());
    EXPECT_EQ(record.to_strings(), c.held);
    EXPECT_EQ(record.cut(), c.cut);
    if (c.cut == none) continue;
    auto more = reader.next(record);
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error(), "CSV record on line 1 was not read to its end");
  }
}

TEST(CsvReader, LinesCountEveryBreakStyleAcrossBufferBoundaries) {
  // Records long enough to cross the 64 KiB input buffer, with mixed line breaks.
  corvane::testing::TempDir dir;
  const auto path = dir / "big.csv";
  std::string text;
  const std::string long_field(1000, 'x');
  const char* breaks[] = {"\n", "\r\n", "\r"};
  // Some 300,000 bytes in all, so several buffer ends fall inside the text. Every record is one
  // line whatever its break, and a CRLF counted twice would shift all later line numbers.
  for (int i = 0; i < 300; ++i)
    text += std::to_string(i) + ",\"" + long_field + "\"" + breaks[i % 3];
  text += "300,\"\xFF\"\n";
  std::ofstream(path, std::ios::binary) << text;
  auto reader = CsvReader::open(path);
  ASSERT_TRUE(reader) << reader.error();
  CsvRecord record;
  for (int i = 0; i < 300; ++i) {
    auto more = reader->next(record);
    ASSERT_TRUE(more && *more) << i;
    ASSERT_EQ(record.field(0), std::to_string(i));
    ASSERT_EQ(record.field(1), long_field);
    ASSERT_EQ(record.line(), static_cast<std::uint64_t>(i + 1));
  }
  auto bad = reader->next(record);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("CSV record on line 301")) << bad.error();
}

TEST(CsvReader, OpenFailureCarriesTheSystemText) {
  auto reader = CsvReader::open("/nonexistent/trend.csv");
  ASSERT_FALSE(reader);
  // The text is the system's message for ENOENT with its number, and the path is not part of it.
  EXPECT_EQ(reader.error(), "No such file or directory (os error 2)");
}

TEST(CsvBatchReader, TypesRowsAheadAndStopsWhenDropped) {
  std::string text = "Time,A,B\n";
  for (int i = 0; i < 50'000; ++i)
    text += std::to_string(1'700'000'000 + i) + "," + std::to_string(i) + ",x\n";
  // The first of these rows has no readable time and is counted as invalid instead of becoming a
  // row; its cells add nothing to the nulls. The second is short by one cell but stays a row,
  // which gives 50,001.
  text += "soon,1,2\n1800000000,5\n";
  {
    auto reader = CsvReader::from_text(text);
    CsvRecord header;
    ASSERT_TRUE(*reader.next(header));
    // The columns keep the order asked for, so in each row slot 0 is column 2 and slot 1 is column
    // 1. The header must be consumed before the move, or it would be taken for a data row.
    CsvBatchReader batches(std::move(reader), {2, 1}, std::nullopt);
    std::size_t rows = 0;
    std::int64_t invalid = 0;
    std::int64_t nulls = 0;
    std::optional<CsvBatch> last;
    for (;;) {
      auto batch = batches.next();
      ASSERT_TRUE(batch) << batch.error();
      if (!*batch) break;
      // Batches must follow each other without gap or overlap: the first instant of each is
      // derived from the rows seen before it. This relies on the 1800000000 row not being the
      // first of a batch.
      EXPECT_EQ((*batch)->instants.front(),
                (1'700'000'000 + static_cast<std::int64_t>(rows)) * 1000);
      rows += (*batch)->rows;
      invalid += (*batch)->invalid_timestamps;
      nulls += (*batch)->nulls;
      last = std::move(*batch);
    }
    EXPECT_EQ(rows, 50'001u);
    EXPECT_EQ(invalid, 1);
    EXPECT_EQ(nulls, 50'001);  // every "x", and the missing cell of the last row
    // The last row: column 2 is missing, column 1 holds 5.
    const std::size_t r = last->rows - 1;
    EXPECT_EQ(last->present[r * 2], 0);
    EXPECT_EQ(last->values[r * 2 + 1], 5.0);
    EXPECT_EQ(last->text(r), "2027-01-15 08:00:00");
  }
  {
    // Dropped after one batch while the worker waits for room: it stops.
    auto reader = CsvReader::from_text(text);
    CsvRecord header;
    ASSERT_TRUE(*reader.next(header));
    CsvBatchReader batches(std::move(reader), {1}, std::nullopt);
    // No expectation follows; the check is that leaving the scope returns.
    ASSERT_TRUE(batches.next());
  }
}

TEST(CsvWriter, QuotesOnlyFieldsThatNeedIt) {
  corvane::testing::TempDir dir;
  const auto path = dir / "out.csv";
  // An empty field is written bare among others, but the record holding just one is written as
  // `""`, since a blank line would be skipped by the reader.
  const std::vector<std::vector<std::string>> records = {
      {"timestamp", "a,b", "say \"x\"", "two\nlines"}, {"plain", "", "1.5", "cr\r"}, {""}};
  {
    auto writer = CsvWriter::create(path, 16);  // a small buffer: records span flushes
    ASSERT_TRUE(writer) << writer.error();
    for (const auto& record : records) {
      std::vector<std::string_view> fields(record.begin(), record.end());
      ASSERT_TRUE(writer->write_record(fields));
    }
    // Closed before the file is read back, so that bytes still in the buffer reach it.
    ASSERT_TRUE(writer->close());
  }
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "timestamp,\"a,b\",\"say \"\"x\"\"\",\"two\nlines\"\nplain,,1.5,\"cr\r\"\n\"\"\n");
}

}  // namespace
}  // namespace corvane::trend
