#pragma once
// The pending updates: for every watched pair, the newest update that still has to
// reach the front end, in first-come order and coalesced per pair. A burst on one
// topic costs one update; a merged update keeps its pair's place, so busy topics
// cannot starve the others. One lock (the pending lock) guards the queue; it is only
// ever taken alone or after the value cache's cache lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sessions/topic_key.hpp"

namespace corvane::sessions {

struct PendingUpdate {
  TopicKey key;
  std::uint64_t revision = 0;
  std::uint64_t first_queued_at = 0;  // ms since the epoch, first queued since its last delivery
  bool snapshot = false;              // delivered as a snapshot
};

class PendingQueue {
  struct Entry {
    std::uint64_t revision;
    std::uint64_t first_queued_at;
    bool snapshot;
  };

 public:
  // Where a pair's pending update sat when last queued, kept by the caller with the
  // pair so that merging a newer update needs no lookup. It stays good only while the
  // queue has removed no update since (every removal moves the queue's epoch on).
  class Slot {
    friend class PendingQueue;

   public:
    // Asks the processor to fetch where the update sat, ahead of a push that may merge
    // into it (a hint only: nothing is read, so a stale slot does no harm).
    void prefetch() const {
      if (entry_ != nullptr) __builtin_prefetch(entry_);
    }

   private:
    Entry* entry_ = nullptr;
    std::uint64_t epoch_ = 0;
  };
  // One update of a run queued under one lock; `key` and `slot` stay valid until the
  // push returns.
  struct Push {
    const TopicKey* key = nullptr;
    std::uint64_t revision = 0;
    Slot* slot = nullptr;
  };

  // Queues with coalescing: an update for a pair already pending replaces it unless
  // it is older (then it is dropped); the earlier first-queued time stays, and two
  // updates of one revision stay a snapshot only when both were. True when merged.
  bool push(PendingUpdate update);
  // The same for a pair the caller keeps: its key is copied only when queued anew.
  bool push(const TopicKey& key, std::uint64_t revision, std::uint64_t queued_at, bool snapshot);
  // Queues a run of updates, none a snapshot, all queued at `queued_at`, in order and
  // under one lock, as `push` would one by one, and notes in each slot where its
  // update now sits; answers how many merged.
  std::size_t push_all(std::span<const Push> run, std::uint64_t queued_at);
  // At most `n` updates from the front, in delivery order.
  std::vector<PendingUpdate> drain(std::size_t n);
  // Gives back an update the batch did not take: queued as `push` does, and with
  // `to_front` its pair moves to the very front.
  void defer(PendingUpdate update, bool to_front);
  // Drops the pair's pending update (its key may stay queued; draining skips it).
  void remove(const TopicKey& key);
  // Drops every pending update for which `keep` is false, and every queued key
  // without an update.
  void retain_if(const std::function<bool(const TopicKey&)>& keep);

  std::size_t size() const;
  // The oldest first-queued time of all pending updates.
  std::optional<std::uint64_t> oldest_first_queued() const;
  // The pending update of a pair, for inspection.
  std::optional<PendingUpdate> find(const TopicKey& key) const;

 private:
  // Merges `update` into the pair's pending entry.
  static void merge(Entry& pending, const Entry& update);
  // Answers whether it merged, and where the pair's entry sits.
  std::pair<bool, Entry*> push_locked(const TopicKey& key, const Entry& entry);
  void removed_some() { ++epoch_; }

  mutable std::mutex mutex_;
  std::deque<TopicKey> order_;
  std::unordered_map<TopicKey, Entry, TopicKeyHash> updates_;
  std::uint64_t epoch_ = 1;  // moves on with every removal; never a fresh slot's 0
};

}  // namespace corvane::sessions
