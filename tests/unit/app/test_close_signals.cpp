// The windowed console's signals: the first SIGTERM or SIGINT runs the close on the main
// loop, once; a second one, or one after the watch has gone, ends the process at once.

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/webview/close_signals.hpp"

namespace corvane::testing {
namespace {

// Runs in a child of the test: prints how often the close ran, then sends `second`,
// which should end it; an exit code means it did not.
[[noreturn]] void signal_twice(int first, int second) {
  int closed = 0;
  platform::CloseSignals signals([&closed] { ++closed; });
  std::raise(first);
  while (closed == 0) g_main_context_iteration(nullptr, TRUE);
  // Whatever else the loop had is run first: the close stays at one.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::fprintf(stderr, "closed %d\n", closed);
  std::raise(second);
  std::fprintf(stderr, "still running\n");
  std::exit(3);
}

[[noreturn]] void signal_after_the_watch(int sig) {
  {
    platform::CloseSignals signals([] { std::exit(4); });
  }
  std::raise(sig);
  std::exit(3);
}

TEST(CloseSignals, TheFirstClosesOnceASecondEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::pair<int, int> cases[] = {
      {SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}};
  for (const auto& [first, second] : cases) {
    EXPECT_EXIT(signal_twice(first, second), ::testing::KilledBySignal(second), "closed 1\n")
        << first << " then " << second;
  }
}

TEST(CloseSignals, OnceTheWatchHasGoneASignalEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int sig : {SIGTERM, SIGINT}) {
    EXPECT_EXIT(signal_after_the_watch(sig), ::testing::KilledBySignal(sig), "") << sig;
  }
}

}  // namespace
}  // namespace corvane::testing
