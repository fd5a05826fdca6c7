/*
 * Checks the trend store's queries on small CSV imports, above all the graph query that thins a
 * column to each time bucket's lowest and highest point. A randomised test imports rows into the
 * store and records the same points in an in-memory reference, then compares each answer with that
 * reference and, when a reduction is due, with one SQL window-function statement. The remaining
 * tests pin exact edges: inclusive bounds, the carried-in point before a window, bucket widths,
 * duplicates, quoted names and wrong value types. Rows have to be imported before a query can see
 * them, and the fixture's store is what the imports and queries of a test share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "trend/csv_timestamp.hpp"
#include "trend/graph_reduction.hpp"
#include "trend/trend_queries.hpp"
#include "trend_test_support.hpp"

namespace corvane::trend {
namespace {

using testing::TrendStoreTest;

constexpr std::int64_t k_base = 1'700'000'000'000;  // 2023-11-14 22:13:20

// Bounds go to the queries as text: a plain count of milliseconds is accepted as well as the
// "2024-01-01 00:00:00" form used further down.
std::string ms_text(std::int64_t ms) { return std::to_string(ms); }

// A CSV file of (offset from k_base in ms, value or empty) rows of one column.
std::string csv_of(const std::string& column,
                   const std::vector<std::pair<std::int64_t, std::string>>& rows) {
  // The column name goes into the header unescaped, so a name with commas or quotes needs its own
  // CSV text, as in the quotes test.
  std::string text = "Time," + column + "\n";
  // An empty value still writes a row: it counts as stored but yields no point.
  for (const auto& [offset, value] : rows) text += ms_text(k_base + offset) + "," + value + "\n";
  return text;
}

using PointKey = std::tuple<std::int64_t, double, std::string>;

// Sorting makes the comparison independent of the order of points that share a timestamp. Repeats
// are kept, so a point returned twice still shows as a difference.
std::vector<PointKey> keys_of(const std::vector<TrendPoint>& points) {
  std::vector<PointKey> keys;
  for (const auto& p : points) keys.emplace_back(p.timestamp_ms, p.value, p.timestamp);
  std::sort(keys.begin(), keys.end());
  return keys;
}

class TrendQueries : public TrendStoreTest {
 protected:
  // A failed query is recorded without ending the test, and an empty series comes back so that the
  // caller can go on.
  ColumnSeries series(const std::string& column, std::int64_t start, std::int64_t end,
                      std::optional<std::uint64_t> max_points) {
    auto answer = query_graph_series(store(), column, ms_text(start), ms_text(end), max_points);
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? *answer : ColumnSeries{};
  }

  // The reduction exactly as one SQL statement with window functions: the reference the
  // streaming reduction must agree with.
  std::vector<PointKey> window_sql_reduction(const std::string& column, std::int64_t start,
                                             std::int64_t end, std::uint64_t max_points) {
    // Used only for its bucket width, so this SQL checks the choice of points, while
    // Reference::reduce works the width out by itself.
    GraphReduction reduction(start, end, max_points);
    std::string selects;
    // Naming the column in a table that lacks it would make the statement invalid, hence the skip.
    // At least one table must have the column, or the inner SELECT is left empty.
    for (const auto& table : store().tables()) {
      if (!table.has_column(column)) continue;
      if (!selects.empty()) selects += " UNION ALL ";
      selects += "SELECT __corvane_timestamp AS timestamp, 'x' AS column_name, " +
                 quote_sql_identifier(column) +
                 " AS value, __corvane_timestamp_ms AS timestamp_ms FROM " + table.table_name +
                 " WHERE __corvane_timestamp_ms >= " + std::to_string(start) +
                 " AND __corvane_timestamp_ms <= " + std::to_string(end) + " AND " +
                 quote_sql_identifier(column) + " IS NOT NULL";
    }
    // Both rankings break ties by the earliest time. A row that is lowest and highest at once
    // passes the OR only once, and DISTINCT merges equal points stored in several tables, which
    // UNION ALL had kept apart. The division is between integers and never negative, as rows
    // before the start are already filtered out.
    const std::string sql =
        "WITH base AS (SELECT timestamp, column_name, value, timestamp_ms, (timestamp_ms - " +
        std::to_string(start) + ") / " + std::to_string(reduction.bucket_width_ms()) +
        " AS bucket FROM (" + selects +
        ")), ranked AS (SELECT timestamp, column_name, value, timestamp_ms, ROW_NUMBER() OVER "
        "(PARTITION BY column_name, bucket ORDER BY value ASC, timestamp_ms ASC) AS rn_min, "
        "ROW_NUMBER() OVER (PARTITION BY column_name, bucket ORDER BY value DESC, timestamp_ms "
        "ASC) AS rn_max FROM base) SELECT DISTINCT timestamp, value, timestamp_ms FROM ranked "
        "WHERE rn_min = 1 OR rn_max = 1 ORDER BY timestamp_ms ASC";
    auto statement = store().connection().prepare(sql);
    EXPECT_TRUE(statement) << statement.error().message;
    std::vector<PointKey> keys;
    while (statement && *statement->step() == StepResult::row)
      keys.emplace_back(statement->column_int64(2), statement->column_double(1),
                        statement->column_text(0));
    // The SQL orders by time alone; a full sort is needed to match keys_of.
    std::sort(keys.begin(), keys.end());
    return keys;
  }
};

// Every point of the window, by brute force, and each bucket's extremes picked by sorting.
struct Reference {
  struct Point {
    std::int64_t ms;
    double value;
    std::string text;
  };
  std::vector<Point> points;  // all stored points of the column, every table

  // Needs a max of at least 2, since half of it is the divisor; the test calls it only for budgets
  // of 3 and more. An inverted window selects no points and gives an empty result.
  std::vector<PointKey> reduce(std::int64_t start, std::int64_t end, std::uint64_t max) const {
    // Each bucket can give two points, a low and a high, so the budget pays for half as many
    // buckets.
    const std::int64_t half = static_cast<std::int64_t>(max / 2);
    // Rounds the span up to whole buckets: 1,000,000 ms with a max of 1000 gives (1,000,000 + 499)
    // / 500 = 2000. An empty span counts as 1 ms, so the width cannot become zero.
    const std::int64_t width =
        std::max<std::int64_t>((std::max<std::int64_t>(end - start, 1) + half - 1) / half, 1);
    // Buckets are counted from the window's start, not from the epoch, so moving the start
    // regroups the points.
    std::map<std::int64_t, std::vector<Point>> buckets;
    for (const auto& p : points)
      if (p.ms >= start && p.ms <= end) buckets[(p.ms - start) / width].push_back(p);
    // The set keeps a point once when it is both extremes of its bucket or is stored twice, and
    // its order makes the result sorted like keys_of.
    std::set<PointKey> kept;
    for (auto& [bucket, members] : buckets) {
      auto low = members;
      std::sort(low.begin(), low.end(), [](const Point& a, const Point& b) {
        return std::tie(a.value, a.ms) < std::tie(b.value, b.ms);
      });
      auto high = members;
      // Value falls but time still rises, so this is not the low order reversed. With 2 at 250 ms
      // and 2 at 500 ms as the highest, the one at 250 ms must win; low.back() would be the one at
      // 500 ms.
      std::sort(high.begin(), high.end(), [](const Point& a, const Point& b) {
        return a.value != b.value ? a.value > b.value : a.ms < b.ms;
      });
      kept.emplace(low.front().ms, low.front().value, low.front().text);
      kept.emplace(high.front().ms, high.front().value, high.front().text);
    }
    return {kept.begin(), kept.end()};
  }

  // Unlike reduce, this keeps duplicates, because an unreduced answer lists every stored row.
  std::vector<PointKey> all(std::int64_t start, std::int64_t end) const {
    std::vector<PointKey> keys;
    for (const auto& p : points)
      if (p.ms >= start && p.ms <= end) keys.emplace_back(p.ms, p.value, p.text);
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  // The values of the latest points before the start (any of them may be carried in).
  std::set<double> latest_before(std::int64_t start) const {
    // Stays unset when nothing lies before the start; the result is then empty, which the test
    // reads as no carry-in.
    std::optional<std::int64_t> latest;
    for (const auto& p : points)
      if (p.ms < start && (!latest || p.ms > *latest)) latest = p.ms;
    std::set<double> values;
    for (const auto& p : points)
      if (latest && p.ms == *latest) values.insert(p.value);
    return values;
  }
};

TEST_F(TrendQueries, ReductionMatchesBruteForceAndTheWindowFunctionQuery) {
  // A fixed seed, with draws cut down by % and not by a library distribution, gives the same data
  // on every run.
  std::mt19937 random(20240105);
  Reference reference;
  std::uint64_t stored_rows = 0;
  for (int file = 0; file < 3; ++file) {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    const int count = 200 + static_cast<int>(random() % 400);
    for (int i = 0; i < count; ++i) {
      // Coarse times and few values, so that ties in time and in value are common.
      const std::int64_t offset = static_cast<std::int64_t>(random() % 400) * 250;
      if (random() % 10 == 0) {
        rows.emplace_back(offset, "");
        continue;
      }
      // Values run from -2 to 3.5 in steps of 0.5. These are exact both in binary and in the six
      // decimals of std::to_string, so they can be compared for equality after the import.
      const double value = static_cast<double>(random() % 12) / 2 - 2;
      rows.emplace_back(offset, std::to_string(value));
      reference.points.push_back({k_base + offset, value, format_epoch_ms(k_base + offset)});
    }
    // Includes the rows with an empty value, which original_count counts too.
    stored_rows += rows.size();
    import_text("f" + std::to_string(file) + ".csv", csv_of("Temp", rows));
  }

  // The three files hold 600 to 1797 rows together, so 3 to 100 reduce, while 5000 is never
  // exceeded and none, 0, 1 and 2 return everything.
  const std::vector<std::optional<std::uint64_t>> budgets = {std::nullopt, 0,   1,   2, 3, 4, 5,
                                                             17,           100, 5000};
  for (int trial = 0; trial < 60; ++trial) {
    // Starts range from 5 s before the first possible row to just past the last one at 99,750 ms,
    // so windows before, across and after the data occur.
    const std::int64_t start = k_base + static_cast<std::int64_t>(random() % 110'000) - 5'000;
    const std::int64_t end =
        trial % 10 == 0 ? start - 1 : start + static_cast<std::int64_t>(random() % 110'000);
    const auto budget = budgets[trial % budgets.size()];
    const auto answer = series("Temp", start, end, budget);
    SCOPED_TRACE("window " + std::to_string(start - k_base) + ".." + std::to_string(end - k_base) +
                 " budget " + (budget ? std::to_string(*budget) : "none"));

    EXPECT_EQ(answer.original_count, stored_rows);
    // The decision compares the budget with all stored rows, not with those inside the window.
    const bool reduces = budget && *budget >= 3 && stored_rows > *budget;
    EXPECT_EQ(answer.downsampled, reduces);

    std::vector<TrendPoint> points = answer.data;
    const auto before = reference.latest_before(start);
    const auto expected =
        reduces ? reference.reduce(start, end, *budget) : reference.all(start, end);
    // The gap is measured to the first point that is returned, which after a reduction can be
    // later than the first one stored in the window. It must exceed 1000 ms.
    const bool carries =
        !before.empty() && !expected.empty() && std::get<0>(expected.front()) - start > 1000;
    // The carried-in point is checked and then removed, because both references hold only points
    // inside the window.
    if (carries) {
      ASSERT_FALSE(points.empty());
      EXPECT_EQ(points.front().timestamp, ms_text(start));
      EXPECT_EQ(points.front().timestamp_ms, start);
      EXPECT_TRUE(before.contains(points.front().value));
      points.erase(points.begin());
    }
    EXPECT_TRUE(std::is_sorted(
        points.begin(), points.end(),
        [](const TrendPoint& a, const TrendPoint& b) { return a.timestamp_ms < b.timestamp_ms; }));
    EXPECT_EQ(keys_of(points), expected);
    if (reduces) {
      EXPECT_EQ(keys_of(points), window_sql_reduction("Temp", start, end, *budget));
      // The end is inclusive, so a point exactly on it can open one bucket more than half the
      // budget. A budget of 5 gives up to 3 buckets and 6 points, more than was asked for.
      EXPECT_LE(points.size(), 2 * (*budget / 2 + 1));
    }
  }
}

// An empty store gives successful, empty answers and no errors. The range is an optional inside a
// result: the outer check is for success, the inner one for the absence of data.
TEST_F(TrendQueries, WithoutImportsEverythingIsEmpty) {
  auto range = query_trend_time_range(store());
  ASSERT_TRUE(range);
  EXPECT_FALSE(*range);
  auto dates = list_trend_dates(store());
  ASSERT_TRUE(dates);
  EXPECT_TRUE(dates->empty());
  auto gap = has_large_gap(store(), 0);
  ASSERT_TRUE(gap);
  EXPECT_FALSE(*gap);
  auto columns = list_trend_columns(store());
  ASSERT_TRUE(columns);
  EXPECT_TRUE(columns->empty());
  const auto empty = series("Temp", k_base, k_base + 1000, 10);
  EXPECT_TRUE(empty.data.empty());
  EXPECT_EQ(empty.original_count, 0u);
  EXPECT_FALSE(empty.downsampled);
}

TEST_F(TrendQueries, BoundsAreCheckedFirstStartBeforeEnd) {
  struct Case {
    std::string start;
    std::string end;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"soon", "later", "Invalid graph start timestamp"},
      {"soon", "2024-01-01 00:00:00", "Invalid graph start timestamp"},
      {"2024-01-01 00:00:00", "later", "Invalid graph end timestamp"},
  };
  for (const auto& c : cases) {
    // The column does not exist either, yet the bound's error is the one reported. With two bad
    // bounds the start is named.
    auto answer = query_graph_series(store(), "Nowhere", c.start, c.end, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.error);
    EXPECT_EQ(answer.error().kind, StoreErrorKind::invalid_input);
  }
}

TEST_F(TrendQueries, WindowEdgesBudgetsAndCarryIn) {
  // Rows at 0 s and at 10..20 s; 1,000,000 ms window tests below use their own file.
  import_text("a.csv", csv_of("Temp", {{-300'000, "5"}, {0, "1"}, {10'000, "2"}, {20'000, "3"}}));
  // Inclusive bounds.
  EXPECT_EQ(series("Temp", k_base, k_base + 20'000, std::nullopt).data.size(), 3u);
  // The first point 1000 ms after the start: close enough, nothing carried in.
  auto near = series("Temp", k_base + 9'000, k_base + 20'000, std::nullopt);
  ASSERT_EQ(near.data.size(), 2u);
  EXPECT_EQ(near.data.front().value, 2);
  // 1001 ms: the value before the window is carried in, stamped with the start text.
  auto far =
      query_graph_series(store(), "Temp", ms_text(k_base + 8'999), "1700000020000", std::nullopt);
  ASSERT_TRUE(far);
  ASSERT_EQ(far->data.size(), 3u);
  EXPECT_EQ(far->data.front().timestamp, ms_text(k_base + 8'999));
  EXPECT_EQ(far->data.front().timestamp_ms, k_base + 8'999);
  // The latest earlier row counts: 1 at 0 s, not 5 at -300 s.
  EXPECT_EQ(far->data.front().value, 1);
  // A window without points gets no carry-in point.
  EXPECT_TRUE(series("Temp", k_base + 30'000, k_base + 40'000, std::nullopt).data.empty());

  // A row lies exactly at the bound, but only strictly earlier ones qualify, so 5 is found. Here
  // the point keeps its own time, unlike a carried-in one.
  auto before = query_point_before_window(store(), "Temp", ms_text(k_base));
  ASSERT_TRUE(before && *before);
  EXPECT_EQ((*before)->value, 5);
  EXPECT_EQ((*before)->timestamp, format_epoch_ms(k_base - 300'000));
}

TEST_F(TrendQueries, ReductionWidthsAndDecisions) {
  EXPECT_EQ(GraphReduction(0, 1'000'000, 1000).bucket_width_ms(), 2000);
  EXPECT_EQ(GraphReduction(0, 1'000'000, 3).bucket_width_ms(), 1'000'000);
  // An inverted window has its span taken as 1 ms, so the width stays positive.
  EXPECT_EQ(GraphReduction(5, 4, 3).bucket_width_ms(), 1);
  // The true span does not fit in 64 signed bits. The expected width is half of the largest value,
  // rounded up, so the span has to be capped there and not overflow.
  EXPECT_EQ(GraphReduction(std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max(), 4)
                .bucket_width_ms(),
            std::numeric_limits<std::int64_t>::max() / 2 + 1);

  // 6000 rows, 40 of them in the window, a budget of 5000: reduced, yet nothing removed.
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (int i = 0; i < 6000; ++i) rows.emplace_back(i * 1000, std::to_string(i % 7));
  import_text("sparse.csv", csv_of("Temp", rows));
  // The width is 39,000 / 2500 rounded up, 16 ms, so each of the points, 1000 ms apart, is alone
  // in its bucket.
  const auto sparse = series("Temp", k_base, k_base + 39'000, 5000);
  EXPECT_TRUE(sparse.downsampled);
  EXPECT_EQ(sparse.original_count, 6000u);
  EXPECT_EQ(sparse.data.size(), 40u);
  // Budgets below 3 never reduce.
  for (std::uint64_t budget : {0, 1, 2}) {
    const auto whole = series("Temp", k_base, k_base + 5'999'000, budget);
    EXPECT_FALSE(whole.downsampled);
    EXPECT_EQ(whole.data.size(), 6000u);
  }
}

TEST_F(TrendQueries, IdenticalFilesAreListedTwiceButReducedOnce) {
  const auto text = csv_of("Temp", {{0, "1"}, {1000, "2"}, {2000, "3"}});
  import_text("a.csv", text);
  import_text("b.csv", text + "\n");  // another size: a second import
  EXPECT_EQ(series("Temp", k_base, k_base + 2000, std::nullopt).data.size(), 6u);
  // Six stored rows exceed the budget of 3. The point at 2000 ms falls on the end bound and gets a
  // bucket of its own, 2000 / 2000 = 1.
  const auto reduced = series("Temp", k_base, k_base + 2000, 3);
  EXPECT_TRUE(reduced.downsampled);
  // Buckets of 2000 ms: {1, 2} and {3}, each point once although stored twice.
  EXPECT_EQ(keys_of(reduced.data).size(), 3u);
  EXPECT_EQ(reduced.data.size(), 3u);
}

TEST_F(TrendQueries, ColumnNamesWithQuotesWork) {
  // The header doubles the quotes inside the quoted name, as CSV requires. The time is in seconds
  // and is the same instant as k_base.
  import_text("q.csv", "Time,\"Say \"\"hi\"\"\",it's\n1700000000,1,2\n");
  for (const std::string column : {"Say \"hi\"", "it's"}) {
    auto answer = series(column, k_base, k_base, std::nullopt);
    EXPECT_EQ(answer.data.size(), 1u) << column;
    auto reduced = series(column, k_base, k_base, 3);
    EXPECT_EQ(reduced.data.size(), 1u) << column;
  }
  const std::vector<std::string> names = {"it's", "Say \"hi\"", "it's", "none"};
  auto batch = query_graph_batch(store(), names, ms_text(k_base), ms_text(k_base), std::nullopt);
  ASSERT_TRUE(batch);
  // The repeated name shares one entry, and the unknown column gets an empty series, not an error.
  EXPECT_EQ(batch->size(), 3u);
  EXPECT_TRUE(batch->at("none").data.empty());
}

TEST_F(TrendQueries, AStoredValueOfAnotherTypeFailsTheQuery) {
  import_text("a.csv", csv_of("Temp", {{0, "1"}, {1000, "2"}}));
  ASSERT_TRUE(store().connection().exec("UPDATE trend_import_1 SET Temp = 'warm' WHERE Temp = 2"));
  for (std::optional<std::uint64_t> budget :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(3)}) {
    // Records nine rows where two are stored, so that 9 > 3 sends the second pass through the
    // reduction; the reload makes the store take up the changed count.
    ASSERT_TRUE(store().connection().exec("UPDATE imported_files SET row_count = 9"));
    ASSERT_TRUE(reload_trend_metadata(store()));
    auto answer =
        query_graph_series(store(), "Temp", ms_text(k_base), ms_text(k_base + 1000), budget);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, StoreErrorKind::column_type) << answer.error().message;
  }
}

TEST_F(TrendQueries, RangeDatesGapsAndColumns) {
  import_text("a.csv", "Time,Temp,Flow,Empty\n2024-05-01 23:59:59,1,,\n2024-05-02 00:00:09,2,3,\n");
  import_text("b.csv", "Time,Temp\n2024-05-01 12:00:00,4\n");
  auto range = query_trend_time_range(store());
  ASSERT_TRUE(range && *range);
  EXPECT_EQ((*range)->first, "2024-05-01 12:00:00");
  EXPECT_EQ((*range)->second, "2024-05-02 00:00:09");
  auto dates = list_trend_dates(store());
  ASSERT_TRUE(dates);
  EXPECT_EQ(*dates, (std::vector<std::string>{"2024-05-01", "2024-05-02"}));
  // Consecutive instants over both tables: 11:59:59 apart, then 10 s.
  const std::int64_t widest = (11 * 3600 + 59 * 60 + 59) * 1000;
  // A gap equal to the limit is not large; it must exceed it. The widest one lies between rows of
  // different files, as a.csv alone has only the 10 s step.
  for (const auto& [limit, expected] :
       std::vector<std::pair<std::int64_t, bool>>{{widest, false}, {widest - 1, true}}) {
    auto gap = has_large_gap(store(), limit);
    ASSERT_TRUE(gap);
    EXPECT_EQ(*gap, expected) << limit;
  }
  auto columns = list_trend_columns(store());
  ASSERT_TRUE(columns);
  // The column without any value is not listed. Names come sorted, and the counts cover filled
  // cells over both files: Temp has 2 + 1.
  ASSERT_EQ(columns->size(), 2u);
  EXPECT_EQ((*columns)[0].name, "Flow");
  EXPECT_EQ((*columns)[0].count, 1);
  EXPECT_EQ((*columns)[1].name, "Temp");
  EXPECT_EQ((*columns)[1].count, 3);
}

TEST(TrendDbSize, AddsTheLogFilesThatExist) {
  corvane::testing::TempDir dir;
  const auto path = dir / "trend_logs.sqlite";
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the size is read.
  std::ofstream(path, std::ios::binary) << std::string(100, 'x');
  EXPECT_EQ(trend_db_size(path), 100);
  std::ofstream(path.string() + "-shm", std::ios::binary) << std::string(7, 'x');
  EXPECT_EQ(trend_db_size(path), 107);
  // A database that does not exist has size 0 and is no error.
  EXPECT_EQ(trend_db_size(dir / "missing"), 0);
}

}  // namespace
}  // namespace corvane::trend
