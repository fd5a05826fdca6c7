// How fast a graph series is read and reduced to its point budget, beside a plain scan of
// the same rows in the same run: three imported files of N rows each that share one data
// column, the whole time range asked for with a budget of 2,000 points, on a read-only
// store as the graph commands open it. The scan is "SELECT count(*)" over the same
// window of the same tables. Prints "ratio <scan time / query time>".
//
//   bench_graph_query [rows per file]     (default 1000000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"
#include "trend/csv_import.hpp"
#include "trend/csv_timestamp.hpp"
#include "trend/trend_log_db.hpp"
#include "trend/trend_queries.hpp"

using namespace corvane;
using namespace corvane::trend;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t k_base = 1'700'000'000'000;
constexpr int k_files = 3;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_graph_query: %s\n", why.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// File f holds the instants f, f + 3, f + 6, ... seconds: the three interleave.
void write_file(const fs::path& path, int file, int rows) {
  std::ofstream out(path, std::ios::binary);
  out << "Time,Temp\n";
  for (int r = 0; r < rows; ++r) {
    const int raw = (r * 7919 + file * 104729) % 40000;
    out << format_epoch_ms(k_base + (static_cast<std::int64_t>(r) * k_files + file) * 1000) << ","
        << raw / 1000 << "." << raw % 1000 << "\n";
  }
}

void import(TrendLogStore& store, const fs::path& csv) {
  auto preview = preview_csv_file(csv);
  if (!preview) die(preview.error().message);
  auto imported = import_csv_table(store, csv, csv.filename().string(), fs::file_size(csv),
                                   preview->headers, preview->timestamp_sample);
  if (!imported) die(imported.error().message);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  testing::TempDir dir;
  const auto db_path = dir / "trend_logs.sqlite";
  {
    auto store = open_trend_db(db_path);
    if (!store) die(store.error().message);
    for (int f = 0; f < k_files; ++f) {
      const auto csv = dir / ("file" + std::to_string(f) + ".csv");
      write_file(csv, f, rows);
      import(*store, csv);
      fs::remove(csv);
    }
    checkpoint_trend_db(*store);
  }
  const std::string start = format_epoch_ms(k_base);
  const std::string end =
      format_epoch_ms(k_base + (static_cast<std::int64_t>(rows) * k_files) * 1000);
  const auto start_ms = k_base;
  const auto end_ms = k_base + (static_cast<std::int64_t>(rows) * k_files) * 1000;

  std::string scan = "SELECT count(*) FROM (";
  for (int f = 1; f <= k_files; ++f) {
    if (f > 1) scan += " UNION ALL ";
    scan +=
        "SELECT \"__corvane_timestamp\", \"Temp\", \"__corvane_timestamp_ms\" FROM "
        "\"trend_import_" +
        std::to_string(f) + "\" WHERE \"__corvane_timestamp_ms\" >= " + std::to_string(start_ms) +
        " AND \"__corvane_timestamp_ms\" <= " + std::to_string(end_ms) +
        " AND \"Temp\" IS NOT NULL";
  }
  scan += ")";

  double best_query = 1e9, best_scan = 1e9;
  std::size_t points = 0;
  for (int round = 0; round < 5; ++round) {
    {
      auto reader = open_trend_reader(db_path);
      if (!reader) die(reader.error().message);
      const auto t0 = Clock::now();
      auto series = query_graph_series(*reader, "Temp", start, end, 2000);
      if (!series) die(series.error().message);
      best_query = std::min(best_query, seconds_since(t0));
      points = series->data.size();
    }
    {
      auto reader = open_trend_reader(db_path);
      if (!reader) die(reader.error().message);
      const auto t0 = Clock::now();
      auto statement = reader->connection().prepare(scan);
      if (!statement || !statement->step()) die("scan failed");
      if (statement->column_int64(0) != static_cast<std::int64_t>(rows) * k_files)
        die("scan count");
      best_scan = std::min(best_scan, seconds_since(t0));
    }
  }
  std::printf("%d x %d rows reduced to %zu points: query %.3f s, count(*) scan %.3f s\n", k_files,
              rows, points, best_query, best_scan);
  std::printf("scan time over query time (goal at least 0.33)\nratio %.2f\n",
              best_scan / best_query);
  return 0;
}
