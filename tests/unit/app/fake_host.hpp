/*
 * Answers window queries from a set of labels and turns close, destroy and decoration requests
 * into text lines that a test reads back through calls(). Creating a window adds its label to the
 * set and destroying one takes it out, while a close request is recorded and leaves the set as it
 * was. One mutex guards the set and the log inside the methods.
 */
#pragma once
// A window host that only records what the shell asked of it.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/window_host.hpp"

namespace corvane::testing {

class FakeWindowHost final : public app::WindowHost {
 public:
  std::vector<std::string> labels() const override {
    std::lock_guard lock(mutex_);
    return {windows.begin(), windows.end()};
  }
  bool exists(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return windows.contains(std::string(label));
  }
  void create_window(std::string label, std::string, std::string) override {
    add(std::move(label));
  }
  void request_close(std::string label) override { log("close " + label); }
  void destroy(std::string label) override {
    // Logged before the lock is taken: log() locks the same non-recursive mutex and would deadlock
    // under it.
    log("destroy " + label);
    std::lock_guard lock(mutex_);
    windows.erase(label);
  }
  void set_decorations(std::string label, bool on) override {
    log("decorations " + label + (on ? " on" : " off"));
  }
  void set_event_handler(std::function<void(const app::WindowEvent&)>) override {}
  void post_to_main(std::function<void()> fn) override { fn(); }

  void add(std::string label) {
    std::lock_guard lock(mutex_);
    windows.insert(std::move(label));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::set<std::string> windows;

 private:
  void log(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace corvane::testing
