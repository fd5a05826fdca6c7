/*
 * Answers read-only questions about a registered dataset: its topics, its dates, its alarms and
 * thinned graph series. The public queries open the dataset by bundle id and give up at the first
 * error. Topics and dates come from indexed columns through one shared row loop, without decoding
 * a chunk. A graph series walks the decoded chunks twice, once to count the matching points and
 * once to keep some of them, so both walks must use the same filter and see the same order.
 */
#include "native/dataset_queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "trend/chunk_decoder.hpp"
#include "trend/row_readers.hpp"

namespace corvane::native {
namespace {

constexpr std::uint64_t k_default_point_budget = 20000;
constexpr std::uint64_t k_max_point_budget = 100000;

// Every row of `sql`, mapped. Its first step runs the statement (grouping and sorting): a
// failure there is "Failed to read {what}", one at a later row or in a mapping "Failed to
// decode {what}".
template <class Map>
auto read_catalogue(Database& db, std::string_view sql, std::string_view what, Map&& map)
    -> Result<std::vector<typename std::invoke_result_t<Map&, const Statement&>::value_type>> {
  auto statement = db.prepare(sql);
  if (!statement)
    return Err(fmt::format("Failed to prepare {}: {}", what, statement.error().message));
  std::vector<typename std::invoke_result_t<Map&, const Statement&>::value_type> rows;
  for (bool first = true;; first = false) {
    auto step = statement->step();
    if (!step)
      return Err(fmt::format("Failed to {} {}: {}", first ? "read" : "decode", what,
                             step.error().message));
    // A statement without rows ends here on its first step and gives an empty list, not an error.
    if (*step == StepResult::done) return rows;
    auto row = map(std::as_const(*statement));
    if (!row) return Err(fmt::format("Failed to decode {}: {}", what, row.error().message));
    rows.push_back(std::move(*row));
  }
}

// The topic id of a graph label, none when the dataset has no such label.
Result<std::optional<std::int64_t>> resolve_label(Database& db, const std::string& label) {
  auto statement = db.prepare("SELECT topic_id FROM topics WHERE graph_label = ?1");
  if (!statement) return Err("Failed to resolve native data point: " + statement.error().message);
  const SqlValue value{label};
  auto id = trend::query_single_row(
      *statement, {&value, 1}, [](const Statement& row) { return trend::read_integer(row, 0); });
  if (!id) return Err("Failed to resolve native data point: " + id.error().message);
  return *id;
}

// The lower bound of 2 leaves room for both the first and the last point of a series. A request
// for 0 becomes 2, one for 500000 becomes 100000, and no request means 20000.
std::uint64_t point_budget(std::optional<std::uint64_t> max_points) {
  if (!max_points) return k_default_point_budget;
  return std::clamp<std::uint64_t>(*max_points, 2, k_max_point_budget);
}

Result<NativeGraphSeries> graph_series(Database& db, const std::string& label,
                                       std::int64_t start_ms, std::int64_t end_ms,
                                       std::uint64_t budget) {
  NativeGraphSeries series;
  series.column_name = label;
  auto topic = resolve_label(db, label);
  if (!topic) return Err(topic.error());
  // An unknown label is not an error: the caller gets a series with that name and no points.
  if (!*topic) return series;

  std::uint64_t count = 0;
  // First walk: only counts, because the stride must be known before a point is kept. The count
  // stops at its maximum instead of wrapping to 0.
  auto counted = visit_native_chunks(db, **topic, start_ms, end_ms, [&](const NativeChunkPoint& p) {
    if (native_point_matches(p, start_ms, end_ms) &&
        count != std::numeric_limits<std::uint64_t>::max())
      ++count;
    return Status{};
  });
  if (!counted) return Err(counted.error());
  // Without this return, the step that secures the last point would add a default-made point to an
  // empty series.
  if (count == 0) return series;

  // Rounded up so that the kept points fit the budget. With 50000 points and a budget of 20000 the
  // stride is 69999 / 20000 = 3, which keeps points 0, 3, ... 49998, or 16667 in all.
  const std::uint64_t stride = std::max<std::uint64_t>(1, (count + budget - 1) / budget);
  series.points.reserve(static_cast<std::size_t>(std::min(budget, count)));
  std::uint64_t number = 0;
  NativeGraphPoint last;
  auto kept = visit_native_chunks(db, **topic, start_ms, end_ms, [&](const NativeChunkPoint& p) {
    if (!native_point_matches(p, start_ms, end_ms)) return Status{};
    const NativeGraphPoint point{p.timestamp_ms, static_cast<double>(p.value)};
    // The number runs on across chunk borders and counts matching points only, so the spacing does
    // not restart with each chunk. Point 0 is kept whatever the stride.
    if (number % stride == 0) series.points.push_back(point);
    ++number;
    last = point;
    return Status{};
  });
  if (!kept) return Err(kept.error());
  // Makes the series end at the true last timestamp. In the example above point 49999 is appended,
  // giving 16668. With 5 points and a budget of 2 the stride is 3, points 0 and 3 fill the budget,
  // and point 4 takes the place of point 3.
  if (series.points.empty() || series.points.back().timestamp_ms != last.timestamp_ms) {
    if (series.points.size() < budget) {
      series.points.push_back(last);
    } else {
      series.points.back() = last;
    }
  }
  series.original_count = count;
  series.downsampled = series.points.size() < count;
  return series;
}

}  // namespace

// Both ends of the range count. The test is needed for each point because chunks are selected
// whole: for the range 1000 to 2000, a chunk covering 500 to 1500 is read in full and its points
// before 1000 are dropped here.
bool native_point_matches(const NativeChunkPoint& point, std::int64_t start_ms,
                          std::int64_t end_ms) {
  return point.has_value && std::isfinite(point.value) && point.timestamp_ms >= start_ms &&
         point.timestamp_ms <= end_ms;
}

// Decodes one chunk at a time and passes on its points unfiltered, including those without a value
// or outside the range, so the visitor has to test them.
Status visit_native_chunks(Database& db, std::int64_t topic_id, std::int64_t start_ms,
                           std::int64_t end_ms,
                           const std::function<Status(const NativeChunkPoint&)>& visit) {
  // Selects chunks that overlap the range; a missing bound counts as open, since such a chunk
  // cannot be ruled out. Ordering by path after the start time settles ties.
  auto statement = db.prepare(
      "SELECT source_path, contents\n"
      "             FROM chunks\n"
      "             WHERE topic_id = ?1\n"
      "               AND (end_epoch_ms IS NULL OR end_epoch_ms >= ?2)\n"
      "               AND (start_epoch_ms IS NULL OR start_epoch_ms <= ?3)\n"
      "             ORDER BY start_epoch_ms, path");
  if (!statement) return Err("Failed to prepare native chunk query: " + statement.error().message);
  // Each bind runs only if the one before it succeeded, so the first error is the one reported.
  SqliteResult<> bound = statement->bind_int64(1, topic_id);
  if (bound) bound = statement->bind_int64(2, start_ms);
  if (bound) bound = statement->bind_int64(3, end_ms);
  if (!bound) return Err("Failed to query native chunks: " + bound.error().message);
  for (;;) {
    auto step = statement->step();
    if (!step) return Err("Failed to read native chunk: " + step.error().message);
    if (*step == StepResult::done) return {};
    auto path = trend::read_text(*statement, 0);
    if (!path) return Err("Failed to read native chunk path: " + path.error().message);
    // Checked before the read because SQLite would hand over a NULL as an empty blob and text as
    // its bytes.
    if (statement->column_type(1) != ColumnType::blob)
      return Err("Failed to read native chunk contents: column 1 (contents) is not a BLOB");
    const auto contents = statement->column_blob(1);
    auto chunk = trend::decode_qdrm_chunk(*path, contents);
    if (!chunk)
      return Err(
          fmt::format("Failed to decode native trend chunk {}: {}", *path, chunk.error().message));
    // A chunk filed under the wrong topic fails the walk instead of mixing foreign values into the
    // series.
    if (chunk->topic_id != topic_id)
      return Err(fmt::format("Native trend chunk {} does not match its indexed topic", *path));
    for (const auto& point : chunk->points) {
      // An error from the visitor ends the walk and is returned unchanged.
      if (auto visited = visit({point.timestamp_ms, point.value, point.has_value}); !visited)
        return visited;
    }
  }
}

Result<std::vector<NativeDatasetTopic>> list_native_topics(const NativeDatasetRegistry& registry,
                                                           std::string_view bundle_id) {
  auto db = open_registered_dataset(registry, bundle_id);
  if (!db) return Err(db.error());
  // The left join keeps topics that have no chunks, and COALESCE turns their missing sum into 0.
  return read_catalogue(
      *db,
      "SELECT topics.topic_id, topics.graph_label, topics.mqtt_topic, topics.unit,\n"
      "                        topics.category, COALESCE(SUM(chunks.record_count), 0)\n"
      "                 FROM topics\n"
      "                 LEFT JOIN chunks ON chunks.topic_id = topics.topic_id\n"
      "                 GROUP BY topics.topic_id\n"
      "                 ORDER BY topics.graph_label, topics.topic_id",
      "native topic catalog", trend::native_topic_from_row);
}

Result<std::vector<std::string>> list_native_dates(const NativeDatasetRegistry& registry,
                                                   std::string_view bundle_id) {
  auto db = open_registered_dataset(registry, bundle_id);
  if (!db) return Err(db.error());
  // Days are in UTC and come from the chunk bounds: a chunk from 86399999 to 86400000 ms gives
  // 1970-01-01 and 1970-01-02. UNION drops repeats, and the text form sorts by date.
  return read_catalogue(
      *db,
      "SELECT DISTINCT date FROM (\n"
      "                     SELECT strftime('%Y-%m-%d', start_epoch_ms / 1000, 'unixepoch') "
      "AS date\n"
      "                     FROM chunks WHERE start_epoch_ms IS NOT NULL\n"
      "                     UNION\n"
      "                     SELECT strftime('%Y-%m-%d', end_epoch_ms / 1000, 'unixepoch') AS "
      "date\n"
      "                     FROM chunks WHERE end_epoch_ms IS NOT NULL\n"
      "                 ) WHERE date IS NOT NULL ORDER BY date",
      "native dataset dates", [](const Statement& row) { return trend::read_text(row, 0); });
}

Result<std::vector<NativeAlarmRow>> query_native_alarms(const NativeDatasetRegistry& registry,
                                                        std::string_view bundle_id,
                                                        std::optional<std::int64_t> before_ts_ms,
                                                        std::optional<std::string> level,
                                                        std::int64_t limit) {
  auto db = open_registered_dataset(registry, bundle_id);
  if (!db) return Err(db.error());
  auto statement = db->prepare(
      "SELECT ts_ms, time_text, event, level, alarm_name, topic, detail, raw\n"
      "                 FROM alarm_events\n"
      "                 WHERE ts_ms < ?1 AND (?2 = '' OR level = ?2)\n"
      "                 ORDER BY ts_ms DESC, rowid DESC LIMIT ?3");
  if (!statement) return Err("Failed to prepare native alarm query: " + statement.error().message);
  // The bound is exclusive. Without one the largest integer is used, so the answer starts at the
  // newest alarm.
  SqliteResult<> bound =
      statement->bind_int64(1, before_ts_ms.value_or(std::numeric_limits<std::int64_t>::max()));
  if (bound) bound = statement->bind_text(2, level.value_or(""));
  // The limit reaches SQLite as given: 0 yields no rows, and a negative value means no limit.
  if (bound) bound = statement->bind_int64(3, limit);
  if (!bound) return Err("Failed to query native alarms: " + bound.error().message);
  auto rows = trend::read_all_rows(*statement, trend::native_alarm_from_row);
  if (!rows) return Err("Failed to decode native alarm row: " + rows.error().message);
  return std::move(*rows);
}

Result<std::vector<NativeGraphSeries>> query_native_graph(const NativeDatasetRegistry& registry,
                                                          std::string_view bundle_id,
                                                          const std::vector<std::string>& labels,
                                                          std::int64_t start_ms,
                                                          std::int64_t end_ms,
                                                          std::optional<std::uint64_t> max_points) {
  // Refused before the dataset is opened. Equal times are allowed and select a single millisecond.
  if (start_ms > end_ms)
    return Err(std::string("Native graph start time must not be after its end time"));
  auto db = open_registered_dataset(registry, bundle_id);
  if (!db) return Err(db.error());
  // The budget holds for each label, not for the whole answer: three labels at the default can
  // return up to 60000 points.
  const std::uint64_t budget = point_budget(max_points);
  std::vector<NativeGraphSeries> answer;
  answer.reserve(labels.size());
  // The answer has one series per label in the order asked, repeated labels included, and one
  // failing label fails the whole query.
  for (const auto& label : labels) {
    auto series = graph_series(*db, label, start_ms, end_ms, budget);
    if (!series) return Err(series.error());
    answer.push_back(std::move(*series));
  }
  return answer;
}

}  // namespace corvane::native
