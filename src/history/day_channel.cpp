/*
 * Hands byte frames from a pushing thread to a reading thread under one mutex, with one condition
 * variable for changes to the queue and its closing flags. push appends at the back; read copies
 * from the front, over several calls if the buffer is small, and drops a frame once it is used up.
 * Closing one side wakes a wait on the other.
 */
#include "history/day_channel.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace corvane::history {

Status DayChannel::push(std::span<const std::uint8_t> bytes, const std::atomic<bool>& cancel) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (cancel.load()) return Err(std::string(k_download_canceled));
    if (receiving_closed_) return Err(std::string(k_reader_stopped));
    if (frames_.size() < k_capacity) break;
    // The wait is timed because setting the cancel flag does not notify changed_.
    changed_.wait_for(lock, k_cancel_look);
  }
  // An empty frame must not be queued: read would answer 0 for it, which the importer takes as the
  // end.
  if (!bytes.empty()) {
    frames_.emplace_back(bytes.begin(), bytes.end());
    changed_.notify_all();
  }
  return {};
}

void DayChannel::close_sending(bool complete) {
  std::lock_guard lock(mutex_);
  sending_closed_ = true;
  broken_ = !complete;
  changed_.notify_all();
}

void DayChannel::close_receiving() {
  std::lock_guard lock(mutex_);
  receiving_closed_ = true;
  frames_.clear();
  changed_.notify_all();
}

DayReader DayChannel::reader(std::shared_ptr<const std::atomic<bool>> cancel) {
  // The closure shares ownership of the flag but holds the channel only as a plain pointer.
  return [this, cancel](std::span<char> buffer) { return read(buffer, *cancel); };
}

Result<std::size_t> DayChannel::read(std::span<char> buffer, const std::atomic<bool>& cancel) {
  std::unique_lock lock(mutex_);
  while (frames_.empty() && !sending_closed_) {
    if (cancel.load()) return Err(std::string(k_download_canceled));
    changed_.wait_for(lock, k_cancel_look);
  }
  // Reached with frames still queued even after close_sending, so the end or the failure shows
  // only once they are drained.
  if (frames_.empty()) {
    // A day that broke off is not stored in part.
    if (broken_) return Err(std::string("the day file's transfer broke off"));
    return std::size_t{0};
  }
  const auto& frame = frames_.front();
  const std::size_t n = std::min(buffer.size(), frame.size() - offset_);
  std::memcpy(buffer.data(), frame.data() + offset_, n);
  offset_ += n;
  if (offset_ == frame.size()) {
    frames_.pop_front();
    offset_ = 0;
    changed_.notify_all();  // room for the next frame
  }
  return n;
}

}  // namespace corvane::history
