/*
 * Keeps pending updates in two structures under one lock: a map holding the newest entry of each
 * pair, and a deque holding the order of keys. Pushes add to both or merge into the map alone, and
 * draining walks the deque and takes entries from the map. The map decides what is pending, so a
 * key left in the deque without an entry is harmless. Each removal from the map moves the epoch
 * on, which invalidates the pointers that callers keep in their slots.
 */
#include "sessions/pending_queue.hpp"

#include <algorithm>

namespace corvane::sessions {

// Pending revision 5 queued at 100, merged with revision 7 queued at 140, becomes revision 7
// queued at 100 with the snapshot flag of revision 7. An update of revision 4 would change
// nothing, not even the time.
void PendingQueue::merge(Entry& pending, const Entry& update) {
  if (update.revision < pending.revision) return;
  const bool snapshot =
      update.revision == pending.revision ? update.snapshot && pending.snapshot : update.snapshot;
  pending =
      Entry{update.revision, std::min(update.first_queued_at, pending.first_queued_at), snapshot};
}

std::pair<bool, PendingQueue::Entry*> PendingQueue::push_locked(const TopicKey& key,
                                                                const Entry& update) {
  const auto it = updates_.find(key);
  if (it == updates_.end()) {
    order_.push_back(key);
    return {false, &updates_.emplace(key, update).first->second};
  }
  merge(it->second, update);
  return {true, &it->second};
}

bool PendingQueue::push(PendingUpdate update) {
  std::lock_guard lock(mutex_);
  return push_locked(update.key, Entry{update.revision, update.first_queued_at, update.snapshot})
      .first;
}

bool PendingQueue::push(const TopicKey& key, std::uint64_t revision, std::uint64_t queued_at,
                        bool snapshot) {
  std::lock_guard lock(mutex_);
  return push_locked(key, Entry{revision, queued_at, snapshot}).first;
}

std::size_t PendingQueue::push_all(std::span<const Push> run, std::uint64_t queued_at) {
  std::size_t merged = 0;
  std::lock_guard lock(mutex_);
  for (const Push& update : run) {
    const Entry entry{update.revision, queued_at, false};
    Slot& slot = *update.slot;
    // Entries never move while in the map, so a slot is good until something is
    // removed.
    if (slot.entry_ != nullptr && slot.epoch_ == epoch_) {
      merge(*slot.entry_, entry);
      ++merged;
      continue;
    }
    const auto [was_merged, at] = push_locked(*update.key, entry);
    if (was_merged) ++merged;
    // Noted even after a merge, so a pair that comes again later in the run takes the short path
    // above.
    slot.entry_ = at;
    slot.epoch_ = epoch_;
  }
  return merged;
}

std::vector<PendingUpdate> PendingQueue::drain(std::size_t n) {
  std::vector<PendingUpdate> out;
  std::lock_guard lock(mutex_);
  out.reserve(std::min(n, updates_.size()));
  while (out.size() < n && !order_.empty()) {
    TopicKey key = std::move(order_.front());
    order_.pop_front();
    const auto it = updates_.find(key);
    // The key outlived its update, or is a second copy whose update already went out; it does not
    // count towards `n`.
    if (it == updates_.end()) continue;
    const Entry entry = it->second;
    updates_.erase(it);
    out.push_back(
        PendingUpdate{std::move(key), entry.revision, entry.first_queued_at, entry.snapshot});
  }
  // Slots may point at the erased entries, so the epoch must move before the lock is released.
  if (!out.empty()) removed_some();
  return out;
}

void PendingQueue::defer(PendingUpdate update, bool to_front) {
  std::lock_guard lock(mutex_);
  const Entry entry{update.revision, update.first_queued_at, update.snapshot};
  push_locked(update.key, entry);
  if (!to_front) return;
  // Erases every copy of the key, so the pair is left with one place, at the front. The key is
  // moved from only after this comparison.
  std::erase(order_, update.key);
  order_.push_front(std::move(update.key));
}

void PendingQueue::remove(const TopicKey& key) {
  std::lock_guard lock(mutex_);
  if (updates_.erase(key) != 0) removed_some();
}

void PendingQueue::retain_if(const std::function<bool(const TopicKey&)>& keep) {
  std::lock_guard lock(mutex_);
  if (std::erase_if(updates_, [&](const auto& entry) { return !keep(entry.first); }) != 0) {
    removed_some();
  }
  // Runs after the map is filtered, since it keeps just the keys that still have an entry.
  std::erase_if(order_, [&](const TopicKey& key) { return !updates_.contains(key); });
}

std::size_t PendingQueue::size() const {
  std::lock_guard lock(mutex_);
  return updates_.size();
}

std::optional<std::uint64_t> PendingQueue::oldest_first_queued() const {
  std::lock_guard lock(mutex_);
  std::optional<std::uint64_t> oldest;
  for (const auto& [key, entry] : updates_) {
    if (!oldest || entry.first_queued_at < *oldest) oldest = entry.first_queued_at;
  }
  return oldest;
}

std::optional<PendingUpdate> PendingQueue::find(const TopicKey& key) const {
  std::lock_guard lock(mutex_);
  const auto it = updates_.find(key);
  if (it == updates_.end()) return std::nullopt;
  return PendingUpdate{key, it->second.revision, it->second.first_queued_at, it->second.snapshot};
}

}  // namespace corvane::sessions
