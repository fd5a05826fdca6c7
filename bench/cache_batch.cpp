// The live data road on one thread: updates through the value cache, revisions, the
// pending queue and the batch serialisation, beside a baseline loop in the same process
// that only copies the same payloads into a vector. 1,000 watched topics of one unit,
// 200-byte payloads that change with every update. The road takes the updates as the
// session hands them over, in runs of at most `k_received_run_limit` values of one unit
// with topic and payload already owned (the MQTT decoder made them), and runs the batch
// loop's work (drain at most 500, write the device groups and the batch text) every
// 250 ms of elapsed time, as the console does. Prints "ratio <road / baseline>".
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

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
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

// `every_round`: the batch work after each round of 1,000 updates until nothing is
// pending; else every 250 ms of elapsed time.
double road_rate(int rounds, bool every_round) {
  DeviceConnections connections(default_clock());
  connections.reported_connection_states.insert(k_device, true);
  const auto topics = topic_names(k_topics);
  const auto values = payloads(k_topics, k_payload);
  for (const auto& topic : topics) connections.active_topics.insert({k_device, topic});
  std::vector<ReceivedValue> run;
  Steady::duration spent{};
  auto last_tick = Steady::now();
  for (int round = 0; round < rounds; ++round) {
    // What the decoder hands over: owned keys and payloads (not timed).
    run.clear();
    const int half = round % 2;
    for (int t = 0; t < k_topics; ++t) {
      run.push_back(ReceivedValue{topics[t], values[2 * t + half], false});
    }
    const auto start = Steady::now();
    for (std::size_t at = 0; at < run.size(); at += k_received_run_limit) {
      const std::size_t length = std::min(k_received_run_limit, run.size() - at);
      connections.values.store_received_values(k_device, std::span(run).subspan(at, length));
    }
    run.clear();
    if (every_round) {
      while (connections.values.pending().size() > 0) batch_tick(connections);
    } else if (Steady::now() - last_tick >= std::chrono::milliseconds(250)) {
      batch_tick(connections);
      last_tick = Steady::now();
    }
    spent += Steady::now() - start;
  }
  return static_cast<double>(rounds) * k_topics / std::chrono::duration<double>(spent).count();
}

double baseline_rate(int rounds) {
  const auto values = payloads(k_topics, k_payload);
  std::vector<std::string> copies;
  copies.reserve(k_topics);
  const auto start = Steady::now();
  for (int round = 0; round < rounds; ++round) {
    const int half = round % 2;
    copies.clear();
    for (int t = 0; t < k_topics; ++t) copies.push_back(values[2 * t + half]);
    sink += copies.back().size();
  }
  return static_cast<double>(rounds) * k_topics / seconds_since(start);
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
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::string only = argc > 2 ? argv[2] : "";
  if (only == "road" || only == "worst") {  // one figure alone, for a profiler
    std::printf("%s_updates_per_s %.0f\n", only.c_str(), road_rate(rounds, only == "worst"));
    return 0;
  }
  (void)road_rate(rounds / 10, false);  // warm-up
  (void)baseline_rate(rounds / 10);
  const double baseline = baseline_rate(rounds);
  const double road = road_rate(rounds, false);
  const double worst = road_rate(rounds / 4, true);
  std::printf(
      "road_updates_per_s %.0f\nworst_case_updates_per_s %.0f\nbaseline_copies_per_s %.0f\n", road,
      worst, baseline);
  std::printf("worst_case_ratio %.3f\n", worst / baseline);
  std::printf("ratio %.3f\n", road / baseline);
  memory_bound();
  return sink == 0 ? 1 : 0;
}
