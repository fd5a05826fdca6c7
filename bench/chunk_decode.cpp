// Decoding zstd-wrapped chunks of one million points each, beside the zstd command-line
// tool decompressing the same file as often to /dev/null in one run; then the rollup and
// store import of one chunk's points. Each side reads and decodes the chunk as many times
// as take us at least half a second, so that neither the clock's grain nor the tool's
// start-up decides the figure; the tool's start-up (its run on an empty file) is taken off
// its time.
//
// Prints, among figures for reading:
//   ratio <(zstd -d time - its start-up) / our decode time>   (goal: at least 0.67)
//   ratio_with_cli_startup <zstd -d time / our decode time>
//   dense_ratio <the ratio for a dense chunk>
//   import_points_per_second <rollup and import rate>
//   import_ratio <import rate / decode rate>
// Each time is the best of several runs. Run by hand: bench_chunk_decode

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "trend/chunk_decoder.hpp"
#include "trend/chunk_import.hpp"
#include "trend/device_trend_store.hpp"
#include "unit/trend/chunk_encoder.hpp"

extern char** environ;

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t k_points = 1'000'000;
constexpr int k_runs = 7;
// The least time each side's decoding is measured over.
constexpr double k_measured_seconds = 0.5;

// One day of a value logged every 100 ms on average, with a status record now and then.
testing::Bytes sparse_chunk() {
  testing::ChunkEncoder encoder;
  encoder.header(0, 12, 1'714'521'600'000, k_points);
  std::uint64_t offset = 0;
  for (std::uint32_t i = 0; i < k_points; ++i) {
    offset += 50 + (i * 7919u) % 100;
    if (i % 997 == 0) {
      encoder.sparse_status(offset, 1);
    } else {
      encoder.sparse_value(offset, 21.0f + 3.0f * std::sin(static_cast<float>(i) / 5000.0f));
    }
  }
  return encoder.bytes();
}

testing::Bytes dense_chunk() {
  testing::ChunkEncoder encoder;
  encoder.header(2, 12, 1'714'521'600'000, k_points).dense_header(0, 100, 0.01f, 2100);
  std::int32_t raw = 2100;
  for (std::uint32_t i = 1; i < k_points; ++i) {
    const auto next =
        static_cast<std::int32_t>(2100 + 300 * std::sin(static_cast<double>(i) / 5000.0));
    encoder.zigzag(next - raw);
    raw = next;
  }
  return encoder.bytes();
}

double best_seconds(const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < k_runs; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// One run of the tool over all `files`.
void run_zstd_cli(const std::vector<std::string>& files) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<const char*> argv = {"zstd", "-d", "-q", "-c"};
  for (const std::string& file : files) argv.push_back(file.c_str());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "zstd", &actions, nullptr, const_cast<char**>(argv.data()), environ) !=
      0) {
    std::perror("zstd");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "zstd -d failed\n");
    std::exit(1);
  }
}

// The whole file in one read of its known size, as the console reads a downloaded chunk.
testing::Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  testing::Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return bytes;
}

struct DecodeFigures {
  double ours;
  double zstd;
};

void decode_file(const std::string& file) {
  auto chunk = trend::decode_qdrm_chunk(file, read_file(file));
  if (!chunk || chunk->points.empty()) {
    std::fprintf(stderr, "decode failed\n");
    std::exit(1);
  }
}

void write_file(const std::string& path, const testing::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// The files are read and decoded by us; zstd reads and decompresses them.
DecodeFigures time_decode(const testing::TempDir& dir, const std::string& name,
                          const testing::Bytes& plain) {
  const auto compressed = testing::zstd(plain);
  const std::string file = (dir / name).string();
  write_file(file, compressed);
  // The file is named as many times as our best run over all of them takes the half
  // second: as often as one decode's time asks for, and at least once more after a run
  // that fell short. Both sides read it from the page cache each time.
  std::vector<std::string> files = {file};
  double each = best_seconds([&] { decode_file(file); });
  double ours = 0;
  while (ours < k_measured_seconds) {
    const std::size_t wanted =
        std::max(static_cast<std::size_t>(std::ceil(k_measured_seconds / each)),
                 ours > 0 ? files.size() + 1 : std::size_t{1});
    files.resize(wanted, file);
    ours = best_seconds([&] {
      for (const std::string& one : files) decode_file(one);
    });
    each = ours / static_cast<double>(files.size());
  }
  const double zstd = best_seconds([&] { run_zstd_cli(files); });
  std::printf("%s: %zu chunks of %zu bytes decompressed, %zu compressed\n", name.c_str(),
              files.size(), plain.size(), compressed.size());
  std::printf("%s_decode_ms %.2f\n%s_zstd_cli_ms %.2f\n", name.c_str(), ours * 1e3, name.c_str(),
              zstd * 1e3);
  return {ours, zstd};
}

}  // namespace

int main() {
  testing::TempDir dir;
  // What the tool's run costs without any data: start-up, reading, exit.
  const std::string empty = (dir / "empty.zst").string();
  write_file(empty, testing::zstd({}));
  const double startup = best_seconds([&] { run_zstd_cli({empty}); });
  std::printf("zstd_cli_startup_ms %.2f\n", startup * 1e3);
  const auto sparse = sparse_chunk();
  const auto dense = dense_chunk();
  const auto sparse_figures = time_decode(dir, "sparse.bin.zst", sparse);
  const auto dense_figures = time_decode(dir, "dense.bin.zst", dense);

  // Rollup and import of the sparse chunk's points into a fresh store each run.
  auto chunk = trend::decode_qdrm_chunk("sparse.bin", sparse);
  if (!chunk) return 1;
  const std::int64_t first = chunk->points.front().timestamp_ms;
  const std::int64_t last = chunk->points.back().timestamp_ms;
  int run = 0;
  std::uint64_t imported = 0;
  const double import = best_seconds([&] {
    const auto path = dir / ("store" + std::to_string(run++) + ".sqlite");
    auto store = trend::init_device_trend_schema(path);
    if (!store) std::exit(1);
    const std::int64_t width = trend::rollup_bucket_for_span(first, last);
    trend::RollupAccumulator rollup("Supply air", width);
    trend::add_chunk_points(rollup, *chunk);
    std::vector<trend::DecodedDeviceChunk> chunks;
    chunks.push_back({"unit", "2024-05-01/12.bin.zst", "/tmp/12.bin.zst", std::nullopt, first, last,
                      1, chunk->topic_id, std::move(rollup)});
    auto count = trend::import_decoded_chunks(*store, width, std::move(chunks));
    if (!count) std::exit(1);
    imported = *count;
  });

  const double decode_rate = static_cast<double>(chunk->points.size()) / sparse_figures.ours;
  const double import_rate = static_cast<double>(imported) / import;
  std::printf("import_ms %.2f (%llu points)\n", import * 1e3,
              static_cast<unsigned long long>(imported));
  std::printf("decode_points_per_second %.0f\n", decode_rate);
  std::printf("import_points_per_second %.0f\n", import_rate);
  std::printf("import_ratio %.3f\n", import_rate / decode_rate);
  std::printf("dense_ratio %.3f\n", (dense_figures.zstd - startup) / dense_figures.ours);
  std::printf("ratio_with_cli_startup %.3f\n", sparse_figures.zstd / sparse_figures.ours);
  std::printf("ratio %.3f\n", (sparse_figures.zstd - startup) / sparse_figures.ours);
  return 0;
}
