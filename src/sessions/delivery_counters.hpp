#pragma once
// The process-wide delivery counters of the live data road: what came off the wire,
// what the cache recorded or refused, and what went to the front end. Each is one
// atomic word, raised without a lock; they start at 0 with every run.

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

namespace corvane::sessions {

struct DeliveryCounters {
  std::atomic<std::uint64_t> wire_publishes{0};
  std::atomic<std::uint64_t> wire_bytes{0};
  std::atomic<std::uint64_t> wire_retained{0};
  std::atomic<std::uint64_t> received{0};  // also the last receive sequence handed out
  std::atomic<std::uint64_t> created{0};
  std::atomic<std::uint64_t> updated{0};
  std::atomic<std::uint64_t> unchanged{0};
  std::atomic<std::uint64_t> cleared{0};
  std::atomic<std::uint64_t> rejected{0};
  std::atomic<std::uint64_t> cache_rejections{0};
  std::atomic<std::uint64_t> cache_evictions{0};
  std::atomic<std::uint64_t> coalesced_receipts{0};
  std::atomic<std::uint64_t> delivery_deferrals{0};
  std::atomic<std::uint64_t> queue_pressure{0};
  std::atomic<std::uint64_t> emitted_batches{0};
  std::atomic<std::uint64_t> emitted_bytes{0};
  std::atomic<std::uint64_t> emit_failures{0};
  std::atomic<std::uint64_t> last_wire_received_at{0};  // ms since the epoch; 0 until the first

  static void bump(std::atomic<std::uint64_t>& counter, std::uint64_t by = 1) {
    counter.fetch_add(by, std::memory_order_relaxed);
  }

  // Calls `fn(name, value)` for every counter under its reported name.
  template <class F>
  void each(F&& fn) const {
    const std::pair<std::string_view, const std::atomic<std::uint64_t>*> all[] = {
        {"wirePublishes", &wire_publishes},
        {"wireBytes", &wire_bytes},
        {"wireRetained", &wire_retained},
        {"received", &received},
        {"created", &created},
        {"updated", &updated},
        {"unchanged", &unchanged},
        {"cleared", &cleared},
        {"rejected", &rejected},
        {"cacheRejections", &cache_rejections},
        {"cacheEvictions", &cache_evictions},
        {"coalescedReceipts", &coalesced_receipts},
        {"deliveryDeferrals", &delivery_deferrals},
        {"queuePressure", &queue_pressure},
        {"emittedBatches", &emitted_batches},
        {"emittedBytes", &emitted_bytes},
        {"emitFailures", &emit_failures},
    };
    for (const auto& [name, counter] : all) fn(name, counter->load(std::memory_order_relaxed));
  }
};

}  // namespace corvane::sessions
