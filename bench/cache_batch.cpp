// The live data road on one thread: updates through the value cache, revisions, the
// pending queue and the batch serialisation, beside a baseline loop in the same process
// that only copies the same payloads into a vector. 1,000 watched topics of one unit,
// 200-byte payloads that change with every update. The road takes the updates as the
// session hands them over, in runs of at most `k_received_run_limit` values of one unit
// with topic and payload already owned (the MQTT decoder made them), and runs the batch
// loop's work (drain at most 500, write the device groups and the batch text) every
// 250 ms of elapsed time, as the console does. Prints "ratio <road / baseline>".
//
// The two loops run in alternating slices, each road slice right after a baseline
// slice, and the ratio is the median of the slices' ratios: on a shared machine the
// speed of the processor changes from moment to moment, and a ratio of two figures
// taken seconds apart measures that more than the road. The process keeps its freed
// heap for reuse, as the console does from start-up.
//
// Also, as "worst_case_ratio", the same road with the batch work after every 1,000
// updates until nothing is pending: every single update written once, nothing
// coalesced.
//
// Then the memory bound: 15,000 watched topics filled to the cache's byte limit, with
// their pending updates and one batch written; the process's peak resident memory grew
// by how much, against the byte limit ("memory_ratio <growth / limit>", goal below 1.2).
//
//   bench_cache_batch [rounds] [road|worst]   (default 2000 rounds of 1,000 updates;
//                                              "road" or "worst": only that figure, for
//                                              a profiler; "worst" does the same work
//                                              whatever the load, for an instruction
//                                              count)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/heap.hpp"
#include "sessions/batch_serializer.hpp"
#include "sessions/device_connections.hpp"

using namespace corvane;
using namespace corvane::sessions;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int k_topics = 1000;
constexpr std::size_t k_payload = 200;
const std::string k_device = "3f2a9c1e-8b7d-4e6f-a5c4-1d2e3f4a5b6c";

std::vector<std::string> topic_names(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("sts/i/point/" + std::to_string(i));
  return out;
}

// Two payloads per topic, alternated, so that every update changes the value.
std::vector<std::string> payloads(int count, std::size_t size) {
  std::vector<std::string> out;
  for (int i = 0; i < 2 * count; ++i) {
    std::string p = "{\"v\":" + std::to_string(i) + ",\"unit\":\"degC\",\"pad\":\"";
    p.resize(size - 2, 'x');
    p += "\"}";
    out.push_back(std::move(p));
  }
  return out;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::size_t sink = 0;  // keeps the work observable

void batch_tick(DeviceConnections& connections) {
  auto taken = connections.values.pending().drain(500);
  if (taken.empty()) return;
  auto groups = serialize_topic_update(connections.values, std::move(taken));
  if (auto text = device_data_batch_text(groups)) sink += text->size();
}

// The road's state lives from slice to slice, as a session's does.
class Road {
 public:
  Road() : topics_(topic_names(k_topics)), values_(payloads(k_topics, k_payload)) {
    connections_.reported_connection_states.insert(k_device, true);
    for (const auto& topic : topics_) connections_.active_topics.insert({k_device, topic});
  }

  // `every_round`: the batch work after each round of 1,000 updates until nothing is
  // pending; else every 250 ms of elapsed time. Answers the time the road took.
  Steady::duration run(int rounds, bool every_round) {
    Steady::duration spent{};
    for (int round = 0; round < rounds; ++round, ++half_) {
      // What the decoder hands over: owned keys and payloads (not timed).
      run_.clear();
      for (int t = 0; t < k_topics; ++t) {
        run_.push_back(ReceivedValue{topics_[t], values_[2 * t + half_ % 2], false});
      }
      const auto start = Steady::now();
      for (std::size_t at = 0; at < run_.size(); at += k_received_run_limit) {
        const std::size_t length = std::min(k_received_run_limit, run_.size() - at);
        connections_.values.store_received_values(k_device, std::span(run_).subspan(at, length));
      }
      run_.clear();
      if (every_round) {
        while (connections_.values.pending().size() > 0) batch_tick(connections_);
      } else if (Steady::now() - last_tick_ >= std::chrono::milliseconds(250)) {
        batch_tick(connections_);
        last_tick_ = Steady::now();
      }
      spent += Steady::now() - start;
    }
    return spent;
  }

 private:
  DeviceConnections connections_{default_clock()};
  const std::vector<std::string> topics_;
  const std::vector<std::string> values_;
  std::vector<ReceivedValue> run_;
  Steady::time_point last_tick_ = Steady::now();
  int half_ = 0;
};

class Baseline {
 public:
  Baseline() : values_(payloads(k_topics, k_payload)) { copies_.reserve(k_topics); }

  Steady::duration run(int rounds) {
    const auto start = Steady::now();
    for (int round = 0; round < rounds; ++round, ++half_) {
      copies_.clear();
      for (int t = 0; t < k_topics; ++t) copies_.push_back(values_[2 * t + half_ % 2]);
      sink += copies_.back().size();
    }
    return Steady::now() - start;
  }

 private:
  const std::vector<std::string> values_;
  std::vector<std::string> copies_;
  int half_ = 0;
};

double per_second(int rounds, Steady::duration spent) {
  return static_cast<double>(rounds) * k_topics / std::chrono::duration<double>(spent).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void memory_bound() {
  DeviceConnections connections(default_clock());
  const CacheLimits& limits = connections.values.limits();
  const auto entries = static_cast<int>(limits.entries);
  const auto topics = topic_names(entries);
  connections.reported_connection_states.insert(k_device, true);
  const long before = peak_rss_kib();
  for (int t = 0; t < entries; ++t) {
    const std::size_t key = k_device.size() + topics[t].size();
    const std::size_t size = limits.bytes / limits.entries - key;
    connections.active_topics.insert({k_device, topics[t]});
    if (!connections.values.store_received_value({k_device, topics[t]}, std::string(size, 'm'),
                                                 false)) {
      std::fprintf(stderr, "bench_cache_batch: value %d refused\n", t);
      std::exit(1);
    }
  }
  auto groups = serialize_topic_update(connections.values, connections.values.pending().drain(500));
  if (auto text = device_data_batch_text(groups)) sink += text->size();
  const double growth = static_cast<double>(peak_rss_kib() - before) * 1024.0;
  std::printf("cached_topics %zu accounted_bytes %llu byte_limit %llu\n",
              connections.values.cached_count(),
              static_cast<unsigned long long>(connections.values.accounted_bytes()),
              static_cast<unsigned long long>(limits.bytes));
  std::printf("peak_memory_growth_bytes %.0f\n", growth);
  std::printf("memory_ratio %.3f\n", growth / static_cast<double>(limits.bytes));
}

}  // namespace

int main(int argc, char** argv) {
  keep_freed_heap_for_reuse();  // as the console does at start-up
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::string only = argc > 2 ? argv[2] : "";
  if (only == "road" || only == "worst") {  // one figure alone, for a profiler
    Road road;
    std::printf("%s_updates_per_s %.0f\n", only.c_str(),
                per_second(rounds, road.run(rounds, only == "worst")));
    return 0;
  }
  constexpr int k_slices = 20;
  const int slice = std::max(1, rounds / k_slices);
  Road road;
  Baseline baseline;
  (void)road.run(rounds / 10, false);  // warm-up
  (void)baseline.run(rounds / 10);
  Steady::duration road_spent{};
  Steady::duration baseline_spent{};
  std::vector<double> ratios;
  for (int s = 0; s < k_slices; ++s) {
    const auto base = baseline.run(slice);
    const auto ours = road.run(slice, false);
    baseline_spent += base;
    road_spent += ours;
    ratios.push_back(std::chrono::duration<double>(base) / std::chrono::duration<double>(ours));
  }
  Road worst_road;
  const int worst_rounds = std::max(1, rounds / 4);
  const double worst = per_second(worst_rounds, worst_road.run(worst_rounds, true));
  const double baseline_rate = per_second(slice * k_slices, baseline_spent);
  std::printf(
      "road_updates_per_s %.0f\nworst_case_updates_per_s %.0f\nbaseline_copies_per_s %.0f\n",
      per_second(slice * k_slices, road_spent), worst, baseline_rate);
  std::printf("worst_case_ratio %.3f\n", worst / baseline_rate);
  std::printf("ratio %.3f\n", median(ratios));
  memory_bound();
  return sink == 0 ? 1 : 0;
}
