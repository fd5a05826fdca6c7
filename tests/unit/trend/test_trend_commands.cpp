// The pieces behind the trend-log and template commands: the template check and clean-up,
// template file names, the progress throttle, duration texts, per-export cancel flags and
// the graph workers checked against the stores' own queries, and the native graph bounds.

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "trend/device_graph_query.hpp"
#include "trend/duration_text.hpp"
#include "trend/graph_query_workers.hpp"
#include "trend/native_dataset_reader.hpp"
#include "trend/trend_log_state.hpp"
#include "trend/trend_progress_events.hpp"
#include "trend/trend_queries.hpp"
#include "trend/trend_templates.hpp"
#include "unit/trend/store_fixture.hpp"
#include "unit/trend/trend_test_support.hpp"

namespace corvane::trend {
namespace {

using records::MonitoringWidgetGridPreset;
using records::TrendTemplate;

// Gives widgets the ids w0, w1 and so on and lists the same ids in the order, so the result passes
// the check and each case can break one thing only. With titles at 0, topic_titles stays unset, so
// a case that dereferences it has to ask for at least one title.
TrendTemplate with_widgets(std::size_t widgets, std::size_t titles = 0) {
  TrendTemplate t;
  t.id = "t";
  t.name = "Plant";
  for (std::size_t i = 0; i < widgets; ++i) {
    MonitoringWidgetGridPreset w;
    w.id = "w" + std::to_string(i);
    w.title = "Widget";
    // The same title is repeated on purpose: ten equal titles in one widget pass the check, which
    // limits their number and not their sameness.
    if (titles > 0) w.topic_titles = std::vector<std::string>(titles, "Supply");
    t.widgets.push_back(w);
    t.widget_order.push_back(w.id);
  }
  return t;
}

// Each case starts from a template that passes, changes it and compares the resulting text. The
// pairs of 200 and 201 bytes, 50 and 51 widgets, and 10 and 11 data points pin each limit as the
// last value still allowed.
TEST(TemplateCheck, LimitsAndTheirTexts) {
  const std::string names = "Invalid template format: 1 or more template names are too long";
  const std::string invalid = "Invalid template format";
  const struct {
    const char* what;
    std::function<void(TrendTemplate&)> change;
    std::string text;  // empty: passes
  } cases[] = {
      {"name of 200 bytes", [](TrendTemplate& t) { t.name = std::string(200, 'a'); }, ""},
      {"name of 201 bytes", [](TrendTemplate& t) { t.name = std::string(201, 'a'); }, names},
      {"150 two-byte characters",
       [](TrendTemplate& t) {
         // 150 characters of two UTF-8 bytes each make 300 bytes. The name is refused although it
         // has fewer than 200 characters, which shows that the limit counts bytes.
         t.name.clear();
         for (int i = 0; i < 150; ++i) t.name += "\u00e9";
       },
       names},
      {"white space only", [](TrendTemplate& t) { t.name = " \u3000\t"; }, invalid},
      {"description of 200 bytes", [](TrendTemplate& t) { t.description = std::string(200, 'd'); },
       ""},
      {"description of 201 bytes", [](TrendTemplate& t) { t.description = std::string(201, 'd'); },
       "Invalid template format: 1 or more templates exceed the maximum description length"},
      {"50 widgets", [](TrendTemplate& t) { t = with_widgets(50); }, ""},
      {"51 widgets", [](TrendTemplate& t) { t = with_widgets(51); },
       "Template is too large to import: too many widgets"},
      {"order in another sequence",
       [](TrendTemplate& t) {
         // The order must hold the widgets' ids, but w1 before w0 is as good as w0 before w1.
         t = with_widgets(2);
         std::swap(t.widget_order[0], t.widget_order[1]);
       },
       ""},
      {"order one short",
       [](TrendTemplate& t) {
         t = with_widgets(2);
         t.widget_order.pop_back();
       },
       invalid},
      {"order missing a widget",
       [](TrendTemplate& t) {
         // The order still has two entries, so comparing the counts would not notice it; w1 is
         // missing and x belongs to no widget.
         t = with_widgets(2);
         t.widget_order[1] = "x";
       },
       invalid},
      {"10 data points", [](TrendTemplate& t) { t = with_widgets(1, 10); }, ""},
      {"11 data points", [](TrendTemplate& t) { t = with_widgets(1, 11); },
       "Template is too large to import: too many data points in a widget"},
      {"data point title of 200 bytes",
       [](TrendTemplate& t) {
         t = with_widgets(1, 1);
         (*t.widgets[0].topic_titles)[0] = std::string(200, 'x');
       },
       ""},
      {"long data point title",
       [](TrendTemplate& t) {
         // An overlong data point title or widget title gives the general text, unlike an overlong
         // template name, which has a text of its own.
         t = with_widgets(1, 1);
         (*t.widgets[0].topic_titles)[0] = std::string(201, 'x');
       },
       invalid},
      {"widget title of 200 bytes",
       [](TrendTemplate& t) {
         t = with_widgets(1);
         t.widgets[0].title = std::string(200, 'x');
       },
       ""},
      {"long widget title",
       [](TrendTemplate& t) {
         t = with_widgets(1);
         t.widgets[0].title = std::string(201, 'x');
       },
       invalid},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so a change made by one case cannot reach the next.
    TrendTemplate t = with_widgets(0);
    c.change(t);
    auto checked = validate_trend_template(t);
    // A passed check is mapped to the empty string, so one comparison covers both outcomes and a
    // wrongly refused template prints its error.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.text) << c.what;
  }
}

TEST(TemplateTexts, CleanUpFileNamesAndUniqueNames) {
  TrendTemplate t = with_widgets(1, 1);
  // Only the angle brackets and the double quotes go from this name; the degree sign, percent,
  // ampersand, square brackets, slash and colon all stay.
  t.name = "Zone <A> \"1\" (\u00b0C) 50% & [x]/y:z_-.,";
  // The accented letter stays and the snowman goes. The space before it is kept, so the cleaned
  // description ends in a blank.
  t.description = "caf\u00e9 \u2603";
  auto clean = sanitize_imported_template(t);
  EXPECT_EQ(clean.name, "Zone A 1 (\u00b0C) 50% & [x]/y:z_-.,");
  EXPECT_EQ(*clean.description, "caf\u00e9 ");

  // Outer blanks are trimmed, inner ones become underscores, and characters such as the slash and
  // the star are dropped: "  a/b c  " gives ab_c. A name of stars alone leaves an empty stem,
  // which the caller has to expect.
  const std::pair<std::string, std::string> stems[] = {{"My Plant View", "My_Plant_View"},
                                                       {"  a/b c  ", "ab_c"},
                                                       {"***", ""},
                                                       {"Zone-1_\u00e9", "Zone-1_\u00e9"}};
  for (const auto& [name, stem] : stems) EXPECT_EQ(template_export_file_name(name), stem) << name;

  std::vector<TrendTemplate> stored(2);
  stored[0].name = "Boiler";
  // With both Boiler and Boiler (2) taken, the search for a free number has to go on to 3.
  stored[1].name = "Boiler (2)";
  EXPECT_EQ(unique_template_name("Boiler", stored), "Boiler (3)");
  EXPECT_EQ(unique_template_name("Chiller", stored), "Chiller");
  const std::string sixty(60, 'n');
  stored[0].name = sixty;
  // The suffix counts towards the length: 46 letters and the 4 characters of " (2)" make 50, so
  // the name is cut first and the number is never lost.
  EXPECT_EQ(unique_template_name(sixty, stored), std::string(46, 'n') + " (2)");
}

// One file has exactly the limit and one a single byte more; the content is otherwise the same, so
// only the size can decide.
TEST(TemplateFiles, ImportSizeLimitIsExact) {
  corvane::testing::TempDir dir;
  const std::string body = records::to_compact(with_widgets(1));
  for (const std::uint64_t size : {k_template_file_limit, k_template_file_limit + 1}) {
    const auto path = dir / ("t" + std::to_string(size) + ".json");
    // JSON allows blanks after the value, so the padded file of exactly the limit still parses.
    // The stream is a temporary that closes at the end of the statement, so all bytes are on disk
    // before the file is read.
    std::ofstream(path, std::ios::binary) << body << std::string(size - body.size(), ' ');
    auto read = read_template_file(path);
    if (size == k_template_file_limit) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), "Template file is too large");
    }
  }
}

TEST(TemplateFiles, WritesReplaceWholeFilesAndRefuseIdsThatAreNoFileName) {
  corvane::testing::TempDir dir;
  // The folder is handed over as a function that can fail, and the store puts its files in a
  // templates folder below the path it returns.
  DataFolder folder = [&]() -> Result<std::filesystem::path> { return dir.path(); };
  TrendTemplate t = with_widgets(1);
  ASSERT_TRUE(write_trend_template(folder, t));
  // The id stays "t", so the second write must replace the first file, not add another one.
  t.name = "Renamed";
  ASSERT_TRUE(write_trend_template(folder, t));
  auto listed = list_trend_templates(folder);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "Renamed");
  // No temporary file stays behind.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "templates")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  // None of these ids can serve as a plain file name: one is empty, two are the dot names, and the
  // others hold a separator or a colon. Each is refused with the same text as a malformed
  // template.
  for (const char* id : {"", ".", "..", "a/b", "a\\b", "c:d"}) {
    t.id = id;
    auto refused = write_trend_template(folder, t);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), "Invalid template format");
  }
}

// The steps build on each other through last, so their order matters. Percentages are rounded: 1
// of 200 is 0.5 % and reports 1, 2 of 200 is still 1, and 199 of 200 is 99.5 % and already reports
// 100.
TEST(TrendProgress, ThrottleReportsEachWholePercentOnce) {
  const struct {
    std::uint64_t completed, total;
    bool reported;
  } steps[] = {{0, 0, false},    {0, 200, false},   {1, 200, true},   {2, 200, false},
               {199, 200, true}, {200, 200, false}, {300, 200, false}};
  // Starting at 0 counts 0 % as already reported, so neither the empty total nor 0 of 200 gives a
  // report.
  std::optional<std::uint8_t> last = 0;
  for (const auto& s : steps)
    EXPECT_EQ(percent_if_changed(last, s.completed, s.total), s.reported)
        << s.completed << "/" << s.total;
  // 300 of 200 would be 150 %; the value is capped, so nothing new is reported and 100 remains.
  EXPECT_EQ(*last, 100);
}

TEST(DurationText, LargestUnitWithoutTrailingZeros) {
  using std::chrono::nanoseconds;
  // The unit is the largest one in which the value is at least 1: 850,000,000 ns stays in
  // milliseconds and 12,500 ns becomes 12.5 µs. Zero reaches no unit and falls to nanoseconds.
  const std::pair<std::int64_t, std::string> cases[] = {
      {2'503'000'000, "2.503s"}, {1'000'000'000, "1s"}, {850'000'000, "850ms"},
      {12'500, "12.5\u00b5s"},   {999, "999ns"},        {0, "0ns"}};
  for (const auto& [ns, text] : cases) EXPECT_EQ(duration_text(nanoseconds(ns)), text);
}

TEST(NativeGraphBounds, OffsetFormsAndPlainUtcTexts) {
  // A text without an offset is read as UTC. With +01:00 the same clock time lies an hour earlier,
  // hence 3,600,000 ms less. The fraction .9876 is cut to 987 ms, not rounded to 988, and times
  // before 1970 are negative.
  constexpr std::int64_t noon = 1'709'294'400'000;  // 2024-03-01 12:00:00 UTC
  const struct {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2024-03-01 12:00:00", noon},
      {"2024-03-01T12:00:00+01:00", noon - 3'600'000},
      {"2024-03-01T12:00:00.9876Z", noon + 987},
      {"1969-12-31 23:59:59", -1000},
      {"2024-03-01", std::nullopt},
      {"2024-13-01 12:00:00", std::nullopt},
      {"2024-03-01 12:00:00 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto ms = parse_graph_timestamp(c.text);
    // Cases without a value must be refused, and the error repeats the text exactly as given,
    // including a trailing blank.
    if (c.ms) {
      ASSERT_TRUE(ms) << c.text << ": " << ms.error();
      EXPECT_EQ(*ms, *c.ms) << c.text;
    } else {
      ASSERT_FALSE(ms) << c.text;
      EXPECT_EQ(ms.error(), std::string("Invalid native graph timestamp: ") + c.text);
    }
  }
}

// Each export holds a flag of its own. Were one flag shared and reset at every start, beginning
// the second export would revive the first, which was already told to stop.
TEST(TrendLogState, StartingAnExportNeverClearsAnotherExportsCancel) {
  auto state = TrendLogState::create(nullptr);
  auto first = state->begin_export();
  state->cancel_exports();
  auto second = state->begin_export();
  EXPECT_TRUE(first->load());
  EXPECT_FALSE(second->load());
  // A cancel reaches the exports begun before it, so the second one needs this later call.
  state->cancel_exports();
  EXPECT_TRUE(second->load());
  // The phrase is found anywhere in the message, but only in this exact spelling of upper and
  // lower case.
  EXPECT_TRUE(is_storage_reset_error("x Out of Memory Error y"));
  EXPECT_FALSE(is_storage_reset_error("out of memory error"));
}

class GraphWorkers : public testing::TrendStoreTest {};

TEST_F(GraphWorkers, CsvWorkerAnswersWhatTheStoreQueryAnswers) {
  std::string a = "time,Supply,Return\n";
  std::string b = "time,Supply\n";
  // One reading a minute: a.csv covers 10:00 to 10:59, b.csv 11:00:30 to 11:59:30. Supply is in
  // both files, so its series has to be joined across two tables.
  for (int i = 0; i < 60; ++i) {
    a += fmt::format("2024-03-01 10:{:02}:00,{},{}\n", i, i, i * 2);
    b += fmt::format("2024-03-01 11:{:02}:30,{}\n", i, 100 - i);
  }
  import_text("a.csv", a);
  import_text("b.csv", b);
  // From 10:30 on, Supply has 30 + 60 = 90 readings, well above the 10 points asked for, so
  // reduction is compared too. Missing is in neither file and must still get its place in the
  // answer.
  records::QueryRequest request{
      {"Supply", "Missing", "Return"}, "2024-03-01 10:30:00", "2024-03-01 11:59:59", 10};
  auto answered = graph_query_blocking(db_path(), request);
  ASSERT_TRUE(answered) << answered.error();
  ASSERT_EQ(answered->size(), 3u);
  for (std::size_t i = 0; i < request.column_names.size(); ++i) {
    auto direct = query_graph_series(store(), request.column_names[i], request.start_time,
                                     request.end_time, request.max_points);
    ASSERT_TRUE(direct);
    EXPECT_EQ((*answered)[i].column_name, request.column_names[i]);
    EXPECT_EQ(records::to_compact((*answered)[i].data), records::to_compact(direct->data));
    EXPECT_EQ((*answered)[i].original_count, direct->original_count);
    EXPECT_EQ((*answered)[i].downsampled, direct->downsampled);
  }
  // The bad bound fails the whole answer, and the error names the first requested column.
  request.start_time = "2024-13-01 00:00:00";
  auto bad = graph_query_blocking(db_path(), request);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Failed to query data for Supply: Invalid graph start timestamp");
  // The request still carries the bad start, yet the connection error comes back: the database is
  // opened before the bounds are read.
  auto missing = graph_query_blocking(dir_ / "none" / "trend_logs.sqlite", request);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Failed to open read connection: ", 0), 0u);
}

TEST(DeviceGraphWorker, AnswersTheStoreQueryWithinTheWindowPerRequestedTopic) {
  corvane::testing::DeviceStoreFixture store;
  // Supply has readings before, inside and after the window of 2000 to 10,000 ms; those of Return,
  // at 5200 and 5300, all lie inside it.
  store.exec(
      "INSERT INTO topic_catalog VALUES (1, 'Supply'), (2, 'Return');"
      "INSERT INTO rollup_meta VALUES (1, 1000);"
      "INSERT INTO trend_rollup VALUES (1, 0, 100, 1.0, 900, 2.0), (1, 5, 5100, 3.0, 5900, 4.0),"
      " (1, 12, 12100, 5.0, 12900, 6.0), (2, 5, 5200, 7.0, 5300, 8.0);");
  const std::vector<std::string> topics = {"Supply", "Return", "Supply", "Other"};
  DeviceGraphWindow window{topics, 2000, 10'000, std::nullopt};
  auto answered = device_trend_query_blocking(store.store(), "unit-a", window);
  ASSERT_TRUE(answered) << answered.error();
  auto direct = query_device_graph(store.path(), topics, 2000, 10'000, false, 0);
  ASSERT_TRUE(direct);
  ASSERT_EQ(answered->size(), 4u);
  auto expected = (*direct)["Supply"].data;
  // The worker's answer stops at the window's end, so later points are taken out of the direct
  // result before the two are compared.
  std::erase_if(expected, [](const auto& p) { return p.timestamp_ms > 10'000; });
  // Looking up a missing key would yield an empty series, and two empty series would compare
  // equal; this keeps the comparison meaningful.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(records::to_compact((*answered)[0].data), records::to_compact(expected));
  EXPECT_EQ((*answered)[0].original_count, (*direct)["Supply"].original_count);
  EXPECT_EQ(records::to_compact((*answered)[1].data),
            records::to_compact((*direct)["Return"].data));
  EXPECT_TRUE((*answered)[2].data.empty());  // a topic named twice
  // A topic the catalogue does not know keeps its place and its name in the answer, with no
  // points.
  EXPECT_EQ((*answered)[3].column_name, "Other");
  EXPECT_TRUE((*answered)[3].data.empty());

  // With a chunk of another device in the store, the very request that succeeded above for unit-a
  // is now refused.
  store.exec(
      "INSERT INTO imported_trend_chunks VALUES ('unit-b', 'x.bin', 1, 0, 1000, 1, NULL, "
      "'x.bin');");
  auto refused = device_trend_query_blocking(store.store(), "unit-a", window);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Trend data for this device is no longer loaded. Reopen the graph from Trend Logs.");
}

}  // namespace
}  // namespace corvane::trend
