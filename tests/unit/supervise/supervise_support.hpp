#pragma once
// What the supervision tests share: events recorded as the windows would get them, and
// a run of one test inside a network namespace of its own.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/events.hpp"

namespace corvane::supervise::testing {

class RecordedEvents final : public host::Events {
 public:
  struct Event {
    std::string name;
    host::Value payload;
  };
  Status emit(std::string_view event, host::Value payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
    changed_.notify_all();
    return {};
  }
  std::vector<Event> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : all())
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits until an event of that name has come, at most `limit`.
  bool wait_for(std::string_view name, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& e : events_)
        if (e.name == name) return true;
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// The environment variable that marks the inner run of a namespace test.
inline constexpr const char* k_inner_run = "CORVANE_SUPERVISE_INNER_NETNS";

inline bool inner_run() { return std::getenv(k_inner_run) != nullptr; }

// Runs the current test again inside a fresh network namespace (`unshare -n`), with
// `extra_env` ("NAME=value ...") set; answers its exit status, or -1 when no namespace
// can be made here.
inline int run_in_own_netns(const std::string& extra_env = "") {
  if (std::system("unshare -n true >/dev/null 2>&1") != 0) return -1;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  const std::string command = "env " + std::string(k_inner_run) + "=1 " + extra_env +
                              " unshare -n /proc/" + std::to_string(::getpid()) +
                              "/exe --gtest_filter=" + filter;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace corvane::supervise::testing
