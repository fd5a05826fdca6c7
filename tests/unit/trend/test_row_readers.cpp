/*
 * Checks the functions that turn SQLite rows into typed values, and the text helpers used beside
 * them. The row tests each get a fresh in-memory database, create or select literal rows with
 * plain SQL, and pass the prepared statements to the readers. Results come in layers: the outer
 * one tells success from failure, and an optional inside it tells a value from NULL or from no
 * row. The text helper tests need no database and compare fixed inputs with exact outputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trend/row_readers.hpp"
#include "trend/store_text_helpers.hpp"

namespace corvane::trend {
namespace {

class RowReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(":memory:");
    ASSERT_TRUE(opened);
    db_.emplace(std::move(opened).value());
  }
  // Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. The
  // statement belongs to db_, so it must not outlive the test body.
  Statement prepare(const std::string& sql) {
    auto statement = db_->prepare(sql);
    EXPECT_TRUE(statement) << sql << ": " << statement.error().message;
    return std::move(statement).value();
  }
  // A fatal failure here returns from this helper only; the calling test goes on to its next line.
  void exec(const std::string& sql) { ASSERT_TRUE(db_->exec(sql)) << sql; }

  // Empty until SetUp has opened the database.
  std::optional<Database> db_;
};

TEST_F(RowReaders, ColumnConversions) {
  // One row holding each storage class, read with each conversion.
  auto row = prepare("SELECT 7, 2.5, 'text', NULL, x'00', CAST(x'FF' AS TEXT)");
  // The statement stays on this one row, so every reader below can be tried on it in turn.
  ASSERT_EQ(*row.step(), StepResult::row);
  // The flags say whether each reader succeeds, not what it reads.
  struct Case {
    int column;
    bool integer, optional_integer, real, text, optional_text, boolean;
  };
  const std::vector<Case> cases = {
      {0, true, true, true, false, false, true},      // INTEGER (a float reads it converted)
      {1, false, false, true, false, false, false},   // REAL
      {2, false, false, false, true, true, false},    // TEXT
      {3, false, true, false, false, true, false},    // NULL: only the optional forms
      {4, false, false, false, false, false, false},  // BLOB: none
      {5, false, false, false, false, false, false},  // TEXT that is not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column));
    // bool() asks whether the result holds a value. A NULL read through an optional form therefore
    // counts as true, although the optional inside is empty.
    EXPECT_EQ(bool(read_integer(row, c.column)), c.integer);
    EXPECT_EQ(bool(read_optional_integer(row, c.column)), c.optional_integer);
    EXPECT_EQ(bool(read_real(row, c.column)), c.real);
    EXPECT_EQ(bool(read_text(row, c.column)), c.text);
    EXPECT_EQ(bool(read_optional_text(row, c.column)), c.optional_text);
    EXPECT_EQ(bool(read_bool(row, c.column)), c.boolean);
  }
  EXPECT_EQ(*read_real(row, 0), 7.0);
  EXPECT_FALSE(*read_optional_integer(row, 3));
  auto type = read_integer(row, 3);
  EXPECT_EQ(type.error().kind, StoreErrorKind::column_type);
  EXPECT_NE(type.error().message.find("NULL"), std::string::npos) << type.error().message;
  // The byte FF never occurs in UTF-8. The column does hold TEXT, so the failure is told apart
  // from a wrong column type.
  EXPECT_EQ(read_text(row, 5).error().kind, StoreErrorKind::invalid_text);
  // The row has columns 0 to 5, so 6 is the first index past its end.
  EXPECT_EQ(read_integer(row, 6).error().kind, StoreErrorKind::column_index);
}

TEST_F(RowReaders, SingleRowReader) {
  exec("CREATE TABLE t(a INTEGER, b TEXT); INSERT INTO t VALUES (1, 'one'), (2, 'two');");
  auto read_a = [](const Statement& row) { return read_integer(row, 0); };

  auto two = prepare("SELECT a FROM t WHERE a >= ?1 AND b <> ?2 ORDER BY a");
  // One value for two placeholders must be an error. SQLite treats an unbound ?2 as NULL, and b <>
  // NULL matches nothing, so the mistake would otherwise look like an ordinary missing row.
  const SqlValue one_parameter[] = {std::int64_t{1}};
  auto refused = query_single_row(two, one_parameter, read_a);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::parameter_count);

  // Several rows: the first one's result; the statement is reset for the next use.
  const SqlValue parameters[] = {std::int64_t{1}, std::string("x")};
  // Both rows match and ORDER BY puts a = 1 first, so a second run that carried on from the first
  // would not give 1 again.
  for (int run = 0; run < 2; ++run) {
    auto first = query_single_row(two, parameters, read_a);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, 1);
  }
  const SqlValue none_match[] = {std::int64_t{5}, std::string("x")};
  auto missing = query_single_row(two, none_match, read_a);
  // No matching row is a success with an empty optional, not an error.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // An aggregate without GROUP BY returns one row even when nothing matches, so this differs from
  // the missing row above.
  auto empty_range = prepare("SELECT MIN(a), MAX(a) FROM t WHERE a > 9");
  auto range = query_single_row(empty_range, {}, [](const Statement& row) {
    auto low = read_optional_integer(row, 0);
    auto high = read_optional_integer(row, 1);
    // If low was read, the failure must be high's; otherwise low's error is passed on.
    return low && high ? StoreResult<bool>(!*low && !*high) : Err(low ? high.error() : low.error());
  });
  ASSERT_TRUE(range && *range);
  EXPECT_TRUE(**range);  // one row of NULLs: none for both ends, no failure
}

TEST_F(RowReaders, StoreRowReaders) {
  exec(
      "CREATE TABLE topics(topic_id INTEGER, graph_label TEXT, mqtt_topic TEXT, unit TEXT, "
      "category TEXT);"
      "CREATE TABLE chunks(topic_id INTEGER, record_count INTEGER);"
      "INSERT INTO topics VALUES (1, 'Supply', 'ai/1', NULL, 'temp'), (2, 'Return', 'ai/2', "
      "'C', NULL);"
      "INSERT INTO chunks VALUES (2, 10), (2, 5);");
  // The LEFT JOIN keeps topic 1, which has no chunks. Its SUM is NULL, which COALESCE turns into
  // 0, while topic 2 gets 10 + 5 = 15.
  auto topics = prepare(
      "SELECT topics.topic_id, topics.graph_label, topics.mqtt_topic, topics.unit, "
      "topics.category, COALESCE(SUM(chunks.record_count), 0) FROM topics LEFT JOIN chunks ON "
      "chunks.topic_id = topics.topic_id GROUP BY topics.topic_id ORDER BY topics.topic_id");
  auto listed = read_all_rows(topics, native_topic_from_row);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].sample_count, 0);
  EXPECT_FALSE((*listed)[0].unit);
  EXPECT_EQ((*listed)[1].unit, "C");
  EXPECT_EQ((*listed)[1].sample_count, 15);

  // Columns declared without a type keep each value in the storage class it was inserted with, so
  // the readers meet exactly these integers, texts and NULLs.
  exec(
      "CREATE TABLE datasets(bundle_id, source_alias, created_at, imported_at, format_version, "
      "start_epoch_ms, end_epoch_ms, topic_count, chunk_count, alarm_count, audit_count);"
      "INSERT INTO datasets VALUES ('b1', 'Unit', 'c', 'i', 2, NULL, NULL, 1, 2, 3, 4);");
  auto datasets = prepare("SELECT * FROM datasets");
  auto read = read_all_rows(datasets, native_dataset_from_row);
  ASSERT_TRUE(read);
  EXPECT_FALSE((*read)[0].start_epoch_ms);
  EXPECT_EQ((*read)[0].audit_count, 4);
  // The NULL falls on topic_count, which must have a value, unlike the start and end times that
  // were NULL in the first row.
  exec("INSERT INTO datasets VALUES ('b2', 'Unit', 'c', 'i', 2, 1, 2, NULL, 2, 3, 4);");
  EXPECT_FALSE(read_all_rows(datasets, native_dataset_from_row));  // one NULL fails the list

  exec(
      "CREATE TABLE alarm_events(ts_ms, time_text, event, level, alarm_name, topic, detail, raw);"
      "INSERT INTO alarm_events VALUES (5, 't', 'Raised', 'Critical', 'High', 'ai/1', 'd', 'r');");
  auto alarms = prepare("SELECT * FROM alarm_events");
  auto rows = read_all_rows(alarms, native_alarm_from_row);
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0].alarm_name, "High");
  exec("UPDATE alarm_events SET raw = NULL");
  EXPECT_FALSE(read_all_rows(alarms, native_alarm_from_row));

  // Without a FROM clause, COUNT(*) counts a single row, hence the value 1.
  auto counts = prepare("SELECT 'Critical' AS label, COUNT(*) value");
  auto labels = read_all_rows(counts, history_label_count_from_row);
  ASSERT_TRUE(labels);
  EXPECT_EQ((*labels)[0].label, "Critical");
  EXPECT_EQ((*labels)[0].value, 1);
}

TEST(StoreTextHelpers, Texts) {
  EXPECT_EQ(naive_datetime_to_epoch_ms("2024-03-01 12:00:00"), 1'709'294'400'000);
  EXPECT_EQ(naive_datetime_to_epoch_ms(" 2024-03-01T12:00 "), 1'709'294'400'000);
  // Digits past the milliseconds are cut off, not rounded: .9999 gives 999 and does not carry into
  // the next second.
  EXPECT_EQ(naive_datetime_to_epoch_ms("2024-03-01 12:00:00.9999"), 1'709'294'400'999);
  EXPECT_EQ(naive_datetime_to_epoch_ms("1969-12-31 23:59:59"), -1000);
  // Empty or unreadable text gives 0, which is also the epoch itself, so a caller cannot tell them
  // apart by the result.
  EXPECT_EQ(naive_datetime_to_epoch_ms(""), 0);
  EXPECT_EQ(naive_datetime_to_epoch_ms("soon"), 0);

  const std::uint8_t bytes[] = {0x00, 0xAB, 0x0F};
  EXPECT_EQ(to_lower_hex(bytes), "00ab0f");
  EXPECT_EQ(to_lower_hex({}), "");

  struct Humanize {
    std::string identifier, words;
  };
  // A capital after a small letter or digit starts a new word, runs of separators count as one,
  // and ABC stays whole. The accented literals are split because the b and a of "bar" would
  // otherwise be read as more digits of the hex escape.
  for (const auto& c : std::vector<Humanize>{{"setPoint", "Set Point"},
                                             {"fan_speed--max", "Fan Speed Max"},
                                             {"zone2Temp", "Zone2 Temp"},
                                             {"_leading_", "Leading"},
                                             {"ABC", "ABC"},
                                             {"caf\xC3\xA9"
                                              "bar",
                                              "Caf\xC3\xA9"
                                              "bar"}})
    EXPECT_EQ(humanize_identifier(c.identifier), c.words) << c.identifier;

  const std::vector<std::pair<std::string, nlohmann::json>> change = {
      {"fanOn", true},        {"mode", false},   {"setPoint", 21.5},
      {"label", "  Lobby  "}, {"list", "[1,2]"}, {"object", nlohmann::json::object()},
      {"nothing", nullptr}};
  // Entries keep the order of the input. Text is trimmed, but text holding a list, like objects
  // and null, is reported only as Updated.
  EXPECT_EQ(change_summary_entries(change),
            (std::vector<std::string>{"Fan On: On", "Mode: Off", "Set Point: 21.5", "Label: Lobby",
                                      "List: Updated", "Object: Updated", "Nothing: Updated"}));
}

TEST(StoreTextHelpers, RoleRanks) {
  // The result is the smallest of start and the ranks of the roles: Admin lowers 5 to 2, while
  // limited leaves 2 as it is. Case, outer spaces and the spelling of start-up make no difference,
  // and unknown, blank or absent roles leave start unchanged.
  struct Case {
    std::vector<std::string> roles;
    int start;
    int rank;
  };
  const std::vector<Case> cases = {
      {{" Admin ", "limited"}, 5, 2},
      {{"Factory Admin"}, 5, 0},
      {{"Start-Up Admin"}, 5, 1},
      {{"startup_admin"}, 5, 1},
      {{"technician"}, 5, 3},
      {{"guest"}, 5, 5},
      {{""}, 5, 5},
      {{"limited"}, 2, 2},
      {{}, 4, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_role_rank(c.roles, c.start), c.rank);
}

}  // namespace
}  // namespace corvane::trend
