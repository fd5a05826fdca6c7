// The rows of the device trend CSV export: one row per second merged across columns, cell
// texts by status and decimals, forward fill, and a write-out at a watermark that keeps
// the row of its last second open for later points.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"
#include "trend/device_csv_merge.hpp"

namespace corvane::trend {
namespace {

// A whole second, so offsets 0 to 999 share one row and +1000 starts the next.
constexpr std::int64_t k_ten = 1'704'103'200'000;  // 2024-01-01 10:00:00 UTC

TrendChunkPoint value(std::int64_t ts, float v) { return {ts, v, 0, true}; }
// Both helpers can carry status 0, so the last field is what marks a real value; `status(0, 0)`
// must give an empty text.
TrendChunkPoint status(std::int64_t ts, std::uint8_t s) { return {ts, 0, s, false}; }

// A merge writing into a file of its own; `lines()` reads what was written.
class Merge {
 public:
  Merge(std::vector<std::optional<std::uint8_t>> decimals, bool fill)
      : merge(std::move(decimals), fill), writer(*CsvWriter::create(dir / "out.csv", 4096)) {}

  void add(std::size_t column, std::vector<TrendChunkPoint> points) {
    add_chunk_points(merge, column, points);
  }
  // A failed ASSERT_TRUE returns only from this helper; the calling test runs on.
  void write(std::optional<std::int64_t> watermark = std::nullopt) {
    auto done = write_device_trend_csv(merge, watermark, writer, cancel, {});
    ASSERT_TRUE(done) << done.error();
  }
  // Draining the points leaves the row of the last second open, so it takes its own
  // `write_csv_row`; the flush must come before the file is read back through a second stream.
  std::vector<std::string> finish() {
    write();
    EXPECT_TRUE(write_csv_row(merge, writer));
    EXPECT_TRUE(writer.flush());
    std::ifstream in(dir / "out.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Declared before `writer`: members initialise in this order and are destroyed in reverse, so
  // the folder exists before the file is created in it and outlives the writer.
  corvane::testing::TempDir dir;
  DeviceCsvMerge merge;
  CsvWriter writer;
  std::atomic<bool> cancel{false};
};

using Lines = std::vector<std::string>;

TEST(DeviceCsvMerge, OneRowPerSecondAcrossColumns) {
  Merge m({std::nullopt, std::nullopt}, false);
  // Column 1 is added first although column 0 has the earlier point, so the rows can't depend on
  // the order of the calls.
  m.add(1, {value(k_ten + 900, 2), value(k_ten + 1000, 3)});
  m.add(0, {value(k_ten + 200, 1)});
  EXPECT_EQ(m.finish(), (Lines{"2024-01-01 10:00:00,1,2", "2024-01-01 10:00:01,,3"}));
  EXPECT_EQ(m.merge.rows_written, 2u);
  EXPECT_EQ(m.merge.buffered, 0u);
}

TEST(DeviceCsvMerge, LaterPointOfASecondWinsAndEqualTimesKeepTheirOrder) {
  Merge m({std::nullopt}, false);
  // The 9 at +900 arrives before the 1 at +100 and still wins: time decides, and arrival order
  // only breaks ties, as with 5 and 6 below.
  m.add(0, {value(k_ten + 900, 9), value(k_ten + 100, 1)});
  m.add(0, {value(k_ten + 2000, 5), value(k_ten + 2000, 6)});
  EXPECT_EQ(m.finish(), (Lines{"2024-01-01 10:00:00,9", "2024-01-01 10:00:02,6"}));
}

TEST(DeviceCsvMerge, CellTextsByStatusAndDecimals) {
  struct Case {
    TrendChunkPoint point;
    std::optional<std::uint8_t> decimals;
    std::string text;
  };
  // -3.25 is exact in binary, so one decimal is a true tie, and -3.2 pins rounding to the even
  // digit.
  const std::vector<Case> cases = {
      {value(0, 21.5f), 2, "21.50"},
      {value(0, 21.5f), std::nullopt, "21.5"},
      {value(0, 1.0f), 2, "1.00"},
      {value(0, 1.0f), std::nullopt, "1"},
      {value(0, 0.125f), 0, "0"},
      {value(0, -3.25f), 1, "-3.2"},
      {status(0, 0), 2, ""},
      {status(0, 1), std::nullopt, ""},
      {status(0, 2), std::nullopt, "nan"},
      {status(0, 3), 2, "inf"},
      {status(0, 4), std::nullopt, "-inf"},
      {status(0, 5), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Starts non-empty so that an expected empty text proves the old content was cleared.
    std::string cell = "old";
    format_cell_value(cell, c.point, c.decimals);
    EXPECT_EQ(cell, c.text) << int(c.point.status) << " " << c.point.value;
  }
}

TEST(DeviceCsvMerge, ForwardFillCarriesTheLastTextAlsoAnEmptyOne) {
  for (bool fill : {true, false}) {
    Merge m({std::nullopt, std::nullopt}, fill);
    m.add(0, {value(k_ten, 1), status(k_ten + 2000, 1), value(k_ten + 4000, 4)});
    m.add(1, {value(k_ten + 1000, 7), value(k_ten + 3000, 8)});
    // The status point at +2 s replaces the 1 with an empty text, which is then carried into
    // 10:00:03.
    const Lines filled = {"2024-01-01 10:00:00,1,", "2024-01-01 10:00:01,1,7",
                          "2024-01-01 10:00:02,,7", "2024-01-01 10:00:03,,8",
                          "2024-01-01 10:00:04,4,8"};
    // The status point still makes a row for 10:00:02, though both its cells are empty.
    const Lines sparse = {"2024-01-01 10:00:00,1,", "2024-01-01 10:00:01,,7",
                          "2024-01-01 10:00:02,,", "2024-01-01 10:00:03,,8",
                          "2024-01-01 10:00:04,4,"};
    EXPECT_EQ(m.finish(), fill ? filled : sparse) << fill;
  }
}

TEST(DeviceCsvMerge, SecondsBeforeTheEpochRoundTowardsThePast) {
  EXPECT_EQ(floor_to_second_ms(-1), -1000);
  EXPECT_EQ(floor_to_second_ms(-1000), -1000);
  EXPECT_EQ(floor_to_second_ms(-1001), -2000);
  EXPECT_EQ(floor_to_second_ms(1999), 1000);
  Merge m({std::nullopt}, false);
  // Truncating -999 towards zero would put both points into the row of second 0.
  m.add(0, {value(-999, 1), value(0, 2)});
  EXPECT_EQ(m.finish(), (Lines{"1969-12-31 23:59:59,1", "1970-01-01 00:00:00,2"}));
}

TEST(DeviceCsvMerge, AWatermarkWritesOnlyEarlierPointsAndKeepsTheLastSecondOpen) {
  Merge m({std::nullopt, std::nullopt}, false);
  m.add(0, {value(k_ten + 100, 1), value(k_ten + 1200, 2), value(k_ten + 5000, 5)});
  // The point at +1200 closes the row of 10:00:00 and opens 10:00:01; the one at +5000 lies past
  // the watermark and stays buffered.
  m.write(k_ten + 1500);
  EXPECT_EQ(m.merge.rows_written, 1u);  // 10:00:01 is still pending
  EXPECT_EQ(m.merge.buffered, 1u);
  // The next chunk brings a point of the pending second for the other column.
  m.add(1, {value(k_ten + 1700, 7)});
  // The 7 at +1700 joins the open row as "2,7"; had the watermark written that row, the second
  // would appear twice.
  EXPECT_EQ(m.finish(),
            (Lines{"2024-01-01 10:00:00,1,", "2024-01-01 10:00:01,2,7", "2024-01-01 10:00:05,5,"}));
}

TEST(DeviceCsvMerge, CancelStopsAtTheNextPoint) {
  Merge m({std::nullopt}, false);
  m.add(0, {value(k_ten, 1)});
  m.cancel = true;
  // Called directly because `write()` asserts success.
  auto done = write_device_trend_csv(m.merge, std::nullopt, m.writer, m.cancel, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Export canceled");
  EXPECT_EQ(m.merge.rows_written, 0u);
}

}  // namespace
}  // namespace corvane::trend
