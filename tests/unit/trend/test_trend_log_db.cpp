/*
 * Checks how the trend store opens, reopens, lists, removes and clears its imported files, and how
 * names and texts are quoted for SQL. Files come in through the fixture's import, and results are
 * checked both in the store's table list held in memory and by queries on the database. Some tests
 * plant rows or drop tables with plain SQL, which that list does not notice until it is reloaded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trend/trend_log_db.hpp"
#include "trend_test_support.hpp"

namespace corvane::trend {
namespace {

using testing::TrendStoreTest;

// A failed query and one without a row both give an empty string, but the failure is also recorded
// against the calling test.
std::string pragma(TrendLogStore& store, const std::string& name) {
  auto answer = store.connection().pragma(name);
  EXPECT_TRUE(answer) << name;
  return answer && *answer ? **answer : "";
}

TEST_F(TrendStoreTest, OpensWithItsSettingsAndSchema) {
  EXPECT_EQ(pragma(store(), "journal_mode"), "wal");
  EXPECT_EQ(pragma(store(), "synchronous"), "1");
  EXPECT_EQ(pragma(store(), "temp_store"), "1");
  // SQLite reads a negative cache size as KiB, so this is 32 MiB whatever the page size.
  EXPECT_EQ(pragma(store(), "cache_size"), "-32768");
  EXPECT_EQ(pragma(store(), "busy_timeout"), "5000");
  EXPECT_EQ(pragma(store(), "foreign_keys"), "1");
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_schema WHERE name IN ('imported_files', "
                    "'trend_events', 'imported_trend_chunks', 'trend_events_topic_time_idx', "
                    "'trend_events_chunk_idx')"),
            5);
}

TEST_F(TrendStoreTest, ReopeningKeepsRowsAndReadersSeeTheCatalogue) {
  import_text("a.csv", "Time,Temp\n1700000000,1\n");
  // The first store is closed before the file is opened again, so the rows must come from disk and
  // not from the old object.
  store_.reset();
  auto reopened = open_trend_db(db_path());
  ASSERT_TRUE(reopened) << reopened.error().message;
  ASSERT_EQ(reopened->tables().size(), 1u);
  EXPECT_EQ(reopened->tables()[0].filename, "a.csv");

  auto reader = open_trend_reader(db_path());
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_EQ(reader->tables().size(), 1u);
  EXPECT_EQ(reader->tables()[0].columns, (std::vector<std::string>{"Temp"}));
  EXPECT_FALSE(reader->connection().exec("DELETE FROM imported_files"));  // read-only

  EXPECT_FALSE(open_trend_reader(dir_ / "missing.sqlite"));  // a reader creates nothing
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.sqlite"));
}

TEST_F(TrendStoreTest, CatalogueFollowsTheFileList) {
  import_text("a.csv", "Time,Say \"hi\",Temp\n1700000000,1,2\n");
  // A row that never got its table, and a table dropped behind the store's back.
  ASSERT_TRUE(store().connection().exec(
      "INSERT INTO imported_files (filename, file_size) VALUES ('pending.csv', 5)"));
  import_text("b.csv", "Time,Flow\n1700000000,1\n");
  ASSERT_TRUE(store().connection().exec("DROP TABLE trend_import_3"));
  // The table was dropped with plain SQL, so the catalogue has to be read again. The dropped table
  // is number 3 because the pending row took id 2.
  ASSERT_TRUE(reload_trend_metadata(store()));

  // The pending file has no table and is left out. The file whose table was dropped stays in the
  // catalogue without columns, while the file list still shows all three rows.
  ASSERT_EQ(store().tables().size(), 2u);
  EXPECT_EQ(store().tables()[0].columns, (std::vector<std::string>{"Say \"hi\"", "Temp"}));
  EXPECT_TRUE(store().tables()[1].columns.empty());
  auto listed = list_imported_files(store());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 3u);

  // A file is recognised by its exact name and size together: one byte more or a capital letter
  // finds nothing.
  const auto size = std::filesystem::file_size(dir_ / "a.csv");
  const auto found = find_imported_file(store(), "a.csv", size);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->row_count, 1);
  EXPECT_EQ(found->column_count, 2);
  EXPECT_FALSE(find_imported_file(store(), "a.csv", size + 1));
  EXPECT_FALSE(find_imported_file(store(), "A.csv", size));
}

TEST_F(TrendStoreTest, RemovesOneImportedFile) {
  const auto first = import_text("a.csv", "Time,Temp\n1700000000,1\n");
  const auto second = import_text("b.csv", "Time,Temp\n1700000000,1\n");
  ASSERT_TRUE(store().connection().exec(
      "INSERT INTO imported_files (filename, file_size) VALUES ('pending.csv', 5)"));
  // Read straight after the insert, since any further insert on this connection would change it.
  const auto pending = store().connection().last_insert_rowid();

  ASSERT_TRUE(remove_imported_table(store(), first.id));
  ASSERT_TRUE(remove_imported_table(store(), pending));
  ASSERT_TRUE(remove_imported_table(store(), 999));  // not there: nothing to do

  ASSERT_EQ(store().tables().size(), 1u);
  EXPECT_EQ(store().tables()[0].table_name, "trend_import_" + std::to_string(second.id));
  EXPECT_EQ(integer("SELECT count(*) FROM imported_files"), 1);
  // The pattern also catches indexes or other objects that carry the table's name, so nothing of
  // the removed import may remain.
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_schema WHERE name LIKE '%trend_import_" +
                    std::to_string(first.id) + "%'"),
            0);
  // An empty write-ahead log shows that the removal was carried into the main file and the log cut
  // back.
  EXPECT_EQ(std::filesystem::file_size(db_path().string() + "-wal"), 0u);
}

TEST_F(TrendStoreTest, ClearingEmptiesEverythingAndNeverReusesIds) {
  import_text("a.csv", "Time,Temp\n1700000000,1\n");
  const auto last = import_text("b.csv", "Time,Temp\n1700000000,1\n");
  ASSERT_TRUE(store().connection().exec(
      "INSERT INTO trend_events VALUES ('d', 1, 't', 0, '', 0, '', 'c');"
      "INSERT INTO imported_trend_chunks (device_id, chunk_path, topic_id, start_epoch_ms, "
      "end_epoch_ms, size_bytes) VALUES ('d', 'c', 1, 0, 0, 0);"));

  ASSERT_TRUE(clear_trend_db(store()));
  EXPECT_TRUE(store().tables().empty());
  for (const char* table : {"imported_files", "trend_events", "imported_trend_chunks"})
    EXPECT_EQ(integer(std::string("SELECT count(*) FROM ") + table), 0) << table;
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_schema WHERE name LIKE '%trend_import_%'"), 0);
  // Compacted: the pages of the dropped tables went back to the file system.
  EXPECT_EQ(pragma(store(), "freelist_count"), "0");

  ASSERT_TRUE(clear_trend_db(store()));  // an empty database clears too
  const auto next = import_text("a.csv", "Time,Temp\n1700000000,1\n");
  // SQLite would normally start again at 1 in an empty table. A higher id keeps one from before
  // the clearing from ever meaning a new file.
  EXPECT_GT(next.id, last.id);
}

TEST(SqlQuoting, DoublesTheQuoteCharacter) {
  EXPECT_EQ(quote_sql_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_sql_identifier(""), "\"\"");
  EXPECT_EQ(quote_sql_literal("it's"), "'it''s'");
  // Each of the two quotes in the second name is doubled and the closing one added, so five quotes
  // follow the y.
  const std::vector<std::string> names = {"x", "y\"\""};
  EXPECT_EQ(quote_sql_identifiers(names), (std::vector<std::string>{"\"x\"", "\"y\"\"\"\"\""}));
}

}  // namespace
}  // namespace corvane::trend
