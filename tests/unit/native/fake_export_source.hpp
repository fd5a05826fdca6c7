#pragma once
// A trend server for package exports, from memory: plan files by request path, payload
// bodies in frames, scripted statuses per attempt, and a record of every request. Also a
// clock that records the pauses it is asked for and returns at once.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "host/events.hpp"
#include "native/package_export_source.hpp"
#include "unit/native/package_fixture.hpp"

namespace corvane::native::testing {

class PausesClock final : public Clock {
 public:
  TimePoint now() const override { return TimePoint{}; }
  Duration since_boot() const override { return {}; }
  std::int64_t epoch_millis() const override { return 0; }
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override {
    pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TimePoint{}));
    co_return;
  }
  std::vector<std::chrono::milliseconds> pauses;
};

class ProgressEvents final : public host::Events {
 public:
  Status emit(std::string_view event, host::Value payload) override {
    std::lock_guard lock(mutex_);
    if (event == "trend-server-export-progress") seen.push_back(std::move(payload));
    return {};
  }
  std::vector<std::string> stages() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& p : seen) {
      out.push_back(p["stage"].get<std::string>() + " " + std::to_string(p["percent"].get<int>()));
    }
    return out;
  }
  std::vector<host::Value> seen;

 private:
  std::mutex mutex_;
};

class FakeExportSource final : public NativeExportSource {
 public:
  struct Body {
    std::uint16_t status = 200;
    std::vector<std::string> frames;
    std::optional<std::string> broken;  // a failure after the frames
    bool stalls = false;  // after the frames nothing more comes, until the runtime stops
  };

  std::map<std::string, std::string> files;  // request path -> bytes
  // Per payload path, one body per attempt (the last one repeats).
  std::map<std::string, std::vector<Body>> payloads;
  std::vector<std::string> requests;
  std::vector<std::string> posted_bodies;
  std::function<void(std::size_t)> on_download;  // called with the download's index
  std::function<void()> on_stall;                // called when a stalling body stops

  boost::asio::awaitable<Result<NativeDownload>> download_native_file(
      std::string request_path, std::string label, std::filesystem::path file_path) override {
    requests.push_back("GET " + request_path);
    labels.push_back(label);
    if (on_download) on_download(downloads++);
    auto found = files.find(request_path);
    if (found == files.end()) {
      co_return Err("Trend-server download for " + label +
                    " failed on attempt 3/3: HTTP 404 (not available on this unit)");
    }
    write_file(file_path, found->second);
    co_return NativeDownload{found->second.size(), digest_of(found->second)};
  }

  boost::asio::awaitable<Result<std::uint16_t>> post_payload(std::string path,
                                                             std::string json_body,
                                                             PayloadSink sink) override {
    requests.push_back("POST " + path);
    posted_bodies.push_back(json_body);
    auto& bodies = payloads[path];
    const std::size_t attempt = attempts[path]++;
    if (bodies.empty()) co_return Err(std::string("connection refused"));
    const Body& body = bodies[std::min(attempt, bodies.size() - 1)];
    if (body.status < 200 || body.status > 299) co_return body.status;
    for (const auto& frame : body.frames) {
      if (auto st = sink(crypto::as_bytes(frame)); !st) co_return Err(st.error());
    }
    if (body.broken) co_return Err(*body.broken);
    if (body.stalls) {
      boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                      std::chrono::hours(24));
      if (on_stall) on_stall();
      co_await never.async_wait(boost::asio::use_awaitable);
    }
    co_return body.status;
  }

  std::vector<std::string> labels;

 private:
  std::map<std::string, std::size_t> attempts;
  std::size_t downloads = 0;
};

// A body cut into frames of `frame` bytes.
inline std::vector<std::string> frames_of(const std::string& body, std::size_t frame) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < body.size(); at += frame) out.push_back(body.substr(at, frame));
  return out;
}

}  // namespace corvane::native::testing
