/*
 * Runs trend data from small or generated CSV texts through the import into the store, out again
 * through the export, and compares the written file with what went in. The fixture's tests share
 * one store and one default output path, and import before they export. The later tests leave the
 * store aside and drive the output file itself: begin opens a temporary file beside the target,
 * records go through its writer, and publish puts it in the target's place. Several tests check
 * that failure or cancellation leaves the old target and no stray files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "trend/csv_export_file.hpp"
#include "trend/csv_reader.hpp"
#include "trend/csv_timestamp.hpp"
#include "trend/trend_export.hpp"
#include "trend/trend_queries.hpp"
#include "trend_test_support.hpp"

namespace corvane::trend {
namespace {

using testing::TrendStoreTest;

// Reads in binary so that byte order marks and line ends are compared as written. A file that
// cannot be opened reads as an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TrendExport : public TrendStoreTest {
 protected:
  // Takes the request by value, so filling in the default path does not touch the caller's copy.
  Result<std::uint64_t> run(TrendCsvExport request) {
    if (request.output_path.empty()) request.output_path = dir_ / "out" / "export.csv";
    return export_file_trend_csv_rows(store(), request);
  }
  std::filesystem::path out() const { return dir_ / "out" / "export.csv"; }
};

// Sends the same rows through the import, a full query, a reduced query and the export, then reads
// the exported file back record by record.
TEST_F(TrendExport, RoundTripOfAHundredThousandRows) {
  // Generated file: one row per second, a saw-tooth temperature and a flow with gaps.
  constexpr int k_rows = 100'000;
  std::string csv = "Time,Temp,Flow\n";
  std::vector<double> temps(k_rows);
  for (int i = 0; i < k_rows; ++i) {
    temps[i] = static_cast<double>((i * 37) % 1000) / 8;  // exact in two decimals
    // The temperatures are eighths, which a double holds exactly and the six decimals of
    // std::to_string write in full: row 1 is 37 / 8 = 4.625000. Imported values can thus be
    // compared for equality. Every tenth Flow cell is empty.
    csv += format_epoch_ms(1'700'000'000'000 + i * 1000LL) + "," + std::to_string(temps[i]) + "," +
           (i % 10 == 0 ? "" : std::to_string(i % 50)) + "\n";
  }
  const auto imported = import_text("big.csv", csv);
  ASSERT_EQ(imported.rows, k_rows);

  const std::string start = format_epoch_ms(1'700'000'000'000);
  // The end is the time of the last row, and all rows are expected below, so the window includes
  // both bounds.
  const std::string end = format_epoch_ms(1'700'000'000'000 + (k_rows - 1) * 1000LL);
  auto reader = open_trend_reader(db_path());
  ASSERT_TRUE(reader);
  auto whole = query_graph_series(*reader, "Temp", start, end, std::nullopt);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->data.size(), static_cast<std::size_t>(k_rows));
  for (int i = 0; i < k_rows; i += 997) EXPECT_EQ(whole->data[i].value, temps[i]);
  auto reduced = query_graph_series(*reader, "Temp", start, end, 2000);
  ASSERT_TRUE(reduced);
  EXPECT_TRUE(reduced->downsampled);
  // Reduction may go over the 2000 points asked for by two at most.
  EXPECT_LE(reduced->data.size(), 2002u);
  // The value 0 comes only once in 1000 rows, as 37 and 1000 share no factor. Finding it in the
  // reduced series shows that low extremes survive the reduction.
  EXPECT_EQ(std::min_element(reduced->data.begin(), reduced->data.end(),
                             [](auto& a, auto& b) { return a.value < b.value; })
                ->value,
            0);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  auto written =
      export_file_trend_csv_rows(*reader, TrendCsvExport{.columns = {"Temp", "Flow"},
                                                         .start = start,
                                                         .end = end,
                                                         .output_path = out(),
                                                         .on_progress = [&](auto done, auto total) {
                                                           progress.emplace_back(done, total);
                                                         }});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, static_cast<std::uint64_t>(k_rows));
  // A call with 0 rows done comes first, so a listener knows the total before any record is
  // written.
  EXPECT_EQ(progress.front(), (std::pair<std::uint64_t, std::uint64_t>(0, k_rows)));
  // The whole percents from 0 to 100 are 101 values, so 102 leaves room for one more call.
  EXPECT_LE(progress.size(), 102u);                         // only when the whole percent changes
  // Row 99,500 of 100,000 is 99.5 %, which rounds to 100. The remaining 500 rows change nothing,
  // so the last report comes before the last row.
  EXPECT_EQ(progress.back().first, k_rows - k_rows / 200);  // the first row that rounds to 100 %

  auto csv_reader = CsvReader::open(out());
  ASSERT_TRUE(csv_reader);
  CsvRecord record;
  ASSERT_TRUE(*csv_reader->next(record));
  // The time column is always headed "timestamp" here, although the imported file called it
  // "Time".
  EXPECT_EQ(record.to_strings(), (std::vector<std::string>{"timestamp", "Temp", "Flow"}));
  for (int i = 0; i < k_rows; ++i) {
    ASSERT_TRUE(*csv_reader->next(record)) << i;
    ASSERT_EQ(record.field(0), format_epoch_ms(1'700'000'000'000 + i * 1000LL));
    std::string expected;
    // The expected cell is built with the export's own formatter, so this loop checks order and
    // completeness; the rounding itself has its own test below.
    format_csv_value(expected, temps[i]);
    ASSERT_EQ(record.field(1), expected) << i;
    ASSERT_EQ(record.field(2), i % 10 == 0 ? "" : std::to_string(i % 50)) << i;
  }
  // A successful read that yields false means the end of the file, so no extra record follows the
  // last row.
  EXPECT_FALSE(*csv_reader->next(record));
}

TEST_F(TrendExport, MergesTablesBackfillsAndFilters) {
  // Two files; Flow begins 1001 ms into the window, Temp at its start.
  import_text("a.csv",
              "Time,Temp,Flow\n"
              "2024-05-01 12:59:00,10,99\n"
              "2024-05-01 13:00:00,1,\n"
              "2024-05-01 13:00:02,2,5\n");
  import_text("b.csv",
              "Time,Temp,Other\n"
              "2024-05-01 13:00:02,7,1\n"
              "2024-05-02 00:00:00,3,1\n");
  // The row at 12:59:00 lies before the start. It is not exported itself, but its Flow value 99
  // can fill the first record.
  const std::string start = "2024-05-01 13:00:00";
  const std::string end = "2024-05-02 00:00:00";

  // A column named twice still counts each table once: two rows in each.
  auto total =
      count_export_rows(store(), std::vector<std::string>{"Temp", "Flow", "Temp"}, start, end);
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 4u);

  auto written = run({.columns = {"Temp", "Flow"}, .start = start, .end = end});
  ASSERT_TRUE(written) << written.error();
  // Of the four table rows counted above, the two at 13:00:02 share one record, which leaves
  // three. The count is thus an upper bound for progress, not the number of records.
  EXPECT_EQ(*written, 3u);
  // At 13:00:02 both files have a Temp, and the 7 of the file imported later wins over the 2. The
  // row at exactly the end is included, and its missing Flow stays empty without forward fill.
  EXPECT_EQ(file_text(out()),
            "timestamp,Temp,Flow\n"
            "2024-05-01 13:00:00,1,99\n"  // Flow's last value before the window
            "2024-05-01 13:00:02,7,5\n"   // both tables' rows of one second in one record
            "2024-05-02 00:00:00,3,\n");

  // Only the second day: no backfill record (the start lies on the first), and rows of
  // other days neither write nor fill cells.
  auto filled = run({.columns = {"Temp", "Flow"},
                     .start = start,
                     .end = end,
                     .date_filter = std::unordered_set<std::string>{"2024-05-02"},
                     .forward_fill = true});
  ASSERT_TRUE(filled);
  EXPECT_EQ(*filled, 1u);
  EXPECT_EQ(file_text(out()), "timestamp,Temp,Flow\n2024-05-02 00:00:00,3,\n");
}

TEST_F(TrendExport, BackfillNeedsMoreThanASecondOfGap) {
  import_text("a.csv",
              "Time,Early,Late,Before\n"
              "1700000000,1,1,1\n"
              "1700000100,,,\n");  // keeps the window's end inside the file
  // Early: first window value 1000 ms after the start; Late: 1001 ms.
  import_text("b.csv", "Time,Early,Late\n1700000011000,2,\n1700000011001,,3\n");
  // Bounds are given in milliseconds here, while a.csv holds seconds: 1700000000 there is ten
  // seconds before this start. Both forms end up on the same time scale.
  const std::string start = "1700000010000";
  const std::string end = "1700000100000";
  auto early = query_export_backfill(store(), "Early", start, end);
  auto late = query_export_backfill(store(), "Late", start, end);
  auto before_only = query_export_backfill(store(), "Before", start, end);
  ASSERT_TRUE(early && late && before_only);
  EXPECT_EQ(*early, std::nullopt);
  // The gap is 11,001 - 10,000 = 1001 ms, just over a second, so the 1 from a.csv is carried in.
  // Early has a gap of exactly 1000 ms and gets nothing.
  EXPECT_EQ(*late, 1.0);
  EXPECT_EQ(*before_only, std::nullopt);  // no value inside the window
}

TEST_F(TrendExport, BoundsNothingToWriteAndCancel) {
  import_text("a.csv", "Time,Temp\n1700000000,1\n1700000001,2\n");
  // Both bounds are unreadable, and the start is the one reported.
  auto both = count_export_rows(store(), std::vector<std::string>{"Temp"}, "soon", "later");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, "Invalid export start timestamp");
  auto bad_end = run({.columns = {"Temp"}, .start = "1700000000", .end = "later"});
  ASSERT_FALSE(bad_end);
  // The prefix shows that the backfill is queried before any rows, so a bad end already surfaces
  // there.
  EXPECT_EQ(bad_end.error(), "Failed to query export backfill: Invalid export end timestamp");

  // A window after all the data is a success with zero records, and so is a column that no file
  // has. In neither case is an output file made.
  auto nothing = run({.columns = {"Temp"}, .start = "1800000000", .end = "1800000001"});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, 0u);
  auto unknown = run({.columns = {"Missing"}, .start = "1700000000", .end = "1700000001"});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, 0u);
  EXPECT_FALSE(std::filesystem::exists(out()));

  // A canceled export leaves the file the user chose as it was, and nothing beside it.
  std::filesystem::create_directories(out().parent_path());
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the export starts.
  std::ofstream(out()) << "old";
  auto canceled =
      run({.columns = {"Temp"}, .start = "1700000000", .end = "1700000001", .cancel_requested = [] {
             return true;
           }});
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error(), "Export canceled");
  EXPECT_EQ(file_text(out()), "old");
  // The folder holds one entry, the old file, so the canceled export's temporary file is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out().parent_path()), {}), 1);
}

TEST_F(TrendExport, ATextCellEndsTheExport) {
  import_text("a.csv", "Time,Temp\n1700000000,5\n1700000001,2.5\n");
  // SQLite lets a numeric column hold text that is no number, so this plants a cell the import did
  // not write. The table is number 1 because this is the store's first import.
  ASSERT_TRUE(
      store().connection().exec("UPDATE trend_import_1 SET Temp = 'warm' WHERE Temp = 2.5"));
  auto written = run({.columns = {"Temp"}, .start = "1700000000", .end = "1700000001"});
  ASSERT_FALSE(written);
  // One unreadable cell fails the whole export, although the row before it could be read. Only the
  // start of the message is fixed; the rest may carry details.
  EXPECT_TRUE(written.error().starts_with("Failed to read trend data: Invalid column type TEXT"))
      << written.error();
}

TEST(TrendExportValues, FormatsTwoDecimals) {
  // Values are rounded to two decimals, then trailing zeros and a bare point go: 7.00 becomes 7. A
  // small negative value keeps its sign as -0, and large values are written out without an
  // exponent.
  const std::vector<std::pair<double, std::string>> cases = {{2.5, "2.5"},
                                                             {7.0, "7"},
                                                             {3.14159, "3.14"},
                                                             {-0.001, "-0"},
                                                             {100, "100"},
                                                             {0.1, "0.1"},
                                                             {1e20, "100000000000000000000"},
                                                             {NAN, "NaN"},
                                                             {INFINITY, "inf"},
                                                             {-INFINITY, "-inf"}};
  for (const auto& [value, text] : cases) {
    // The leading x shows that the formatter appends to the cell and does not overwrite it.
    std::string cell = "x";
    format_csv_value(cell, value);
    EXPECT_EQ(cell, "x" + text) << value;
  }
}

TEST(CsvExportFile, TemporaryPathBesideTheTarget) {
  auto bare = csv_export_temp_path("alarms.csv");
  ASSERT_TRUE(bare);
  // A bare file name gets "." as its folder, so the temporary file still lies in the same folder
  // as the target.
  EXPECT_EQ(bare->parent_path(), ".");
  const std::string name = bare->filename().string();
  ASSERT_EQ(name.size(), std::string(".alarms.csv.").size() + 32 + std::string(".partial").size());
  EXPECT_TRUE(name.starts_with(".alarms.csv."));
  EXPECT_TRUE(name.ends_with(".partial"));
  // The prefix .alarms.csv. has 12 characters. The first character after it that is no lower-case
  // hex digit must be at 44, the point of .partial, so exactly 32 digits lie between.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 12), 12u + 32);
  EXPECT_NE(*csv_export_temp_path("alarms.csv"), *bare);  // fresh each time

  auto nested = csv_export_temp_path("/data/exports/audit.csv");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->parent_path(), "/data/exports");
  // The first three have no usable file name, and the byte FF can never occur in UTF-8. All get
  // the text shown to someone choosing a path.
  for (const char* bad : {"/data/..", "/", "", "/data/\xFF.csv"}) {
    auto refused = csv_export_temp_path(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "Choose a valid CSV output path");
  }
}

TEST(CsvExportFile, PublishesOrLeavesTheOldFile) {
  corvane::testing::TempDir dir;
  const auto output = dir / "logs" / "audit.csv";
  // Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
  // one.
  auto write = [&](const std::atomic<bool>* cancel) {
    auto file = CsvExportFile::begin(output);
    EXPECT_TRUE(file) << file.error();
    EXPECT_TRUE(file->writer().write_raw("\xEF\xBB\xBF"));
    EXPECT_TRUE(file->writer().write_record({"Action", "Change"}));
    return file->publish(cancel);
  };
  ASSERT_TRUE(write(nullptr));
  // The literal is split after the byte order mark because a hex escape takes in every hex digit
  // that follows, and the A of Action is one.
  EXPECT_EQ(file_text(output),
            "\xEF\xBB\xBF"
            "Action,Change\n");

  std::ofstream(output, std::ios::binary) << "old";
  // The flag is set before publish is called, so even an export with all its records written does
  // not replace the old file.
  std::atomic<bool> cancel = true;
  auto canceled = write(&cancel);
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error(), "Export canceled");
  EXPECT_EQ(file_text(output), "old");
  {
    auto abandoned = CsvExportFile::begin(output);  // dropped without publishing
    ASSERT_TRUE(abandoned);
  }
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "logs")) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "audit.csv");
  }
  EXPECT_EQ(files, 1u);  // no temporary file is left behind

  // A folder in the target's place is refused before anything is written.
  std::filesystem::create_directories(dir / "logs" / "taken.csv" / "inside");
  auto refused = CsvExportFile::begin(dir / "logs" / "taken.csv");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Choose a valid CSV output path");

  // A target that cannot be replaced when the export ends (a folder took its name
  // meanwhile): the error, and the temporary file removed.
  std::filesystem::path temp;
  {
    auto file = CsvExportFile::begin(dir / "logs" / "folder.csv");
    ASSERT_TRUE(file);
    // Noted before publishing, so the path can still be checked once the export object is gone.
    temp = file->temp_path();
    std::filesystem::create_directories(dir / "logs" / "folder.csv" / "inside");
    auto published = file->publish(nullptr);
    ASSERT_FALSE(published);
    EXPECT_TRUE(published.error().starts_with("Failed to publish CSV export: "))
        << published.error();
  }
  EXPECT_FALSE(std::filesystem::exists(temp));
}

// What exports killed on the way left beside a target goes when the next export to it begins:
// only regular files named as its temporary files, changed before this process started, that
// no export of this process is writing.
TEST(CsvExportFile, RemovesWhatKilledExportsToTheSameTargetLeft) {
  namespace fs = std::filesystem;
  corvane::testing::TempDir dir;
  const auto output = dir / "trend.csv";
  const std::string hex(32, 'a');
  // Changed an hour before now, or a minute after (since this process started).
  const auto make = [&](const std::string& name, bool old) {
    // The stream closes before the time is set below; a later write would move the file's time
    // back to now.
    std::ofstream(dir / name) << "rows";
    fs::last_write_time(dir / name,
                        fs::file_time_type::clock::now() +
                            (old ? -std::chrono::minutes(60) : std::chrono::minutes(1)));
  };
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  // The names that must stay each miss the pattern in one point: another target, 31 digits,
  // capital letters, no leading point, or something after .partial. The file with b matches fully
  // and is kept only because of its recent time.
  const Case cases[] = {
      {".trend.csv." + hex + ".partial", true, true},
      {".trend.csv." + std::string(32, '7') + ".partial", true, true},
      {".trend.csv." + std::string(32, 'b') + ".partial", false, false},  // another console's
      {".other.csv." + hex + ".partial", true, false},                    // another target's
      {".trend.csv." + std::string(31, 'a') + ".partial", true, false},
      {".trend.csv." + std::string(32, 'A') + ".partial", true, false},
      {"trend.csv." + hex + ".partial", true, false},
      {".trend.csv." + hex + ".partial.keep", true, false},
  };
  for (const auto& c : cases) make(c.name, c.old);
  // A folder of such a name stays, whatever it holds.
  const std::string folder = ".trend.csv." + std::string(32, 'c') + ".partial";
  fs::create_directories(dir / folder / "inside");
  // Set after the inner folder is made, because adding an entry changes the folder's own time. Old
  // and fitting by name, it can then only be kept for being a folder.
  fs::last_write_time(dir / folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // So does the file of an export of this process that is still writing, however old.
  auto running = CsvExportFile::begin(output);
  ASSERT_TRUE(running);
  // Ageing the file rules out its time as the reason it stays; only the running export can protect
  // it.
  fs::last_write_time(running->temp_path(),
                      fs::file_time_type::clock::now() - std::chrono::hours(1));

  // Beginning the second export to the same target is what sets off the clean-up.
  auto next = CsvExportFile::begin(output);
  ASSERT_TRUE(next);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir / folder / "inside"));
  EXPECT_TRUE(fs::exists(running->temp_path()));
  // Publishing one export must not disturb the other that is still writing to the same target.
  ASSERT_TRUE(next->publish(nullptr));
  EXPECT_TRUE(fs::exists(running->temp_path()));
}

}  // namespace
}  // namespace corvane::trend
