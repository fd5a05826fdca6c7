/*
 * Tests the log line format, rotation by size, level filtering, the copying of printed output into
 * the log, and what a panic reports. The logger is process-wide, so a test that calls init() here
 * also calls shutdown() before it reads the file back or the next test starts. The panic test
 * instead logs in a child process and reads the file from the parent.
 */
#include <cstdio>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging.hpp"
#include "core/panic.hpp"
#include "support/temp_dir.hpp"

namespace corvane::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

void write_bytes(const fs::path& path, std::size_t count) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(count, 'x');
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no set order; sorting makes the names comparable with the expected
  // lists.
  std::sort(names.begin(), names.end());
  return names;
}

const auto k_now = sys_days{2026y / 12 / 15} + 6h + 7min + 8s;

TEST(LogLine, HasDateTimeTargetAndLevelInUtc) {
  EXPECT_EQ(format_line(k_now, "app_lib::mqtt_handler", Level::warn, "hello"),
            "[2026-12-15][06:07:08][app_lib::mqtt_handler][WARN] hello");
}

TEST(LogRotation, RotatesOnlyAboveTheLimitAndKeepsThreeFiles) {
  struct Case {
    std::size_t size;
    std::vector<std::string> rotated_before;
    std::vector<std::string> expected;
  };
  // 5'000'000 bytes is at the limit and stays; one byte more is renamed with the stamp of k_now.
  // In the last case three rotated files would result, but the oldest goes and two remain. The
  // unrelated file has the earliest date of all and still survives, as its name does not start
  // with the log's.
  const std::vector<Case> cases = {
      {5'000'000, {}, {"corvane-korbethimal.log"}},
      {5'000'001, {}, {"corvane-korbethimal_2026-12-15_06-07-08.log"}},
      {5'000'001,
       {"corvane-korbethimal_2026-01-01_00-00-00.log",
        "corvane-korbethimal_2026-02-01_00-00-00.log"},
       {"corvane-korbethimal_2026-02-01_00-00-00.log",
        "corvane-korbethimal_2026-12-15_06-07-08.log", "unrelated_2020-01-01_00-00-00.log"}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    write_bytes(dir / "corvane-korbethimal.log", c.size);
    for (const auto& name : c.rotated_before) write_bytes(dir / name, 10);
    if (!c.rotated_before.empty()) write_bytes(dir / "unrelated_2020-01-01_00-00-00.log", 1);
    rotate_at_start(dir.path(), "corvane-korbethimal", 5'000'000, 3, k_now);
    EXPECT_EQ(names_in(dir.path()), c.expected) << "size " << c.size;
  }
}

TEST(LogFilter, WindowingLayerOnlyFromError) {
  Settings settings;
  settings.to_stdout = false;
  ASSERT_FALSE(init(settings).has_value());
  EXPECT_TRUE(enabled(Level::info, "app_lib"));
  EXPECT_FALSE(enabled(Level::debug, "app_lib"));
  // Warn ranks above info, which app_lib may log, yet it is refused here: the threshold depends on
  // the target.
  EXPECT_FALSE(enabled(Level::warn, "webkit::network"));
  EXPECT_TRUE(enabled(Level::error, "webkit::network"));
  shutdown();
}

TEST(LogFile, RecordsReachTheFile) {
  testing::TempDir dir;
  Settings settings;
  settings.folder = dir.path();
  settings.to_stdout = false;
  ASSERT_FALSE(init(settings).has_value());
  info(target::app, "value {}", 42);
  shutdown();
  std::ifstream in(dir / "corvane-korbethimal.log");
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(line.ends_with("[app_lib][INFO] value 42")) << line;
}

// A file of the checkout is named by its path within it, wherever the checkout lies (also
// below a folder named src, as in ~/src/<project>); any other file by its name alone.
TEST(PanicReport, NamesTheSourcePositionNeverTheBuildMachinesPath) {
  struct Case {
    const char* root;
    const char* file;
    const char* shown;
  };
  // The root ends in a slash, so /opt/build/corvane-old/ does not match /opt/build/corvane/ and
  // the file is shown by name alone. With an empty root a relative path stays whole, while an
  // absolute one is cut to its name.
  const Case cases[] = {
      {"/home/u/src/corvane/", "/home/u/src/corvane/tests/unit/core/test_task.cpp",
       "tests/unit/core/test_task.cpp"},
      {"/home/u/src/corvane/", "/home/u/src/corvane/src/app/run_application.cpp",
       "src/app/run_application.cpp"},
      {"/opt/build/corvane/", "/opt/build/corvane-old/src/tool.cpp", "tool.cpp"},
      {"/opt/build/corvane/", "/usr/include/c++/12/bits/std_thread.h", "std_thread.h"},
      {"./", "./tests/unit/core/test_task.cpp", "tests/unit/core/test_task.cpp"},
      {"", "src/core/panic.cpp", "src/core/panic.cpp"},
      {"", "/usr/include/c++/12/bits/std_thread.h", "std_thread.h"},
      {"/home/u/corvane/", "lone.cpp", "lone.cpp"},
  };
  for (const Case& c : cases) EXPECT_EQ(source_position(c.file, c.root), c.shown) << c.file;
  // This build's own file, wherever this checkout lies.
  ::testing::internal::CaptureStderr();
  log_panic("boom", __FILE__, 7);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "panic: boom at tests/unit/core/test_logging.cpp:7\n");
}

TEST(LogFile, PrintedLinesReachTheFileAndSecretsStayOnTheTerminal) {
  testing::TempDir dir;
  Settings settings;
  settings.folder = dir.path();
  ASSERT_FALSE(init(settings).has_value());
  capture_standard_streams();
  ::testing::internal::CaptureStdout();
  std::printf("[GROUPS] saved %d\n", 3);
  // Two writes with no newline between them must become one record, at level ERROR because they
  // went to stderr. Only stdout is captured here, so the expected terminal text lacks this line.
  std::fprintf(stderr, "[CONFIG] half ");
  std::fprintf(stderr, "a line\n");
  print_redacted("[BRIDGE] token abc", "[BRIDGE] token (not logged)");
  const std::string terminal = ::testing::internal::GetCapturedStdout();
  shutdown();
  EXPECT_EQ(terminal, "[GROUPS] saved 3\n[BRIDGE] token abc\n");
  std::ifstream in(dir / "corvane-korbethimal.log");
  std::vector<std::string> lines;
  // Cuts off the varying date and time: the bracketed date takes 12 characters and the bracketed
  // time 10, together 22. substr throws on a line shorter than that.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(22));
  EXPECT_EQ(lines, (std::vector<std::string>{"[app_lib][INFO] [GROUPS] saved 3",
                                             "[app_lib][ERROR] [CONFIG] half a line",
                                             "[app_lib][INFO] [BRIDGE] token (not logged)"}));
}

TEST(PanicDeathTest, UncaughtExceptionLogsAndExits101) {
  testing::TempDir dir;
  // The block runs in a child process, so its hook and log settings do not reach later tests. The
  // folder is created beforehand so that the parent can read the child's log. An exception leaving
  // a thread function calls std::terminate, so the process ends without join() returning.
  EXPECT_EXIT(
      {
        install_panic_hook();
        Settings settings;
        settings.folder = dir.path();
        settings.to_stdout = false;
        init(settings);
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::ExitedWithCode(k_panic_exit_code), "panic: boom");
  std::ifstream in(dir / "corvane-korbethimal.log");
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(line.ends_with("[app_lib][ERROR] panic: boom")) << line;
}

}  // namespace
}  // namespace corvane::log
