#pragma once
// The bounded queue that carries one day file from the trend server's connection to the
// day importer: the transfer's thread pushes each body frame as it arrives, the importer
// on a blocking worker reads the frames back as one byte stream. At most four frames
// wait at once, so a slow importer holds the transfer back instead of filling memory.
//
//   auto channel = std::make_shared<DayChannel>();
//   sink:      channel->push(frame, *cancel);     // waits while four frames wait
//   importer:  import_history_day(db, day, channel->reader(cancel), *cancel);
//              channel->close_receiving();       // later pushes fail
//   transfer:  channel->close_sending(ok);        // the reader sees the end

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "history/day_import.hpp"

namespace corvane::history {

inline constexpr std::string_view k_reader_stopped = "History import reader stopped";
inline constexpr std::string_view k_download_canceled = "History import canceled";
// How often a wait of the import looks at its cancel flag.
inline constexpr std::chrono::milliseconds k_cancel_look{50};

class DayChannel {
 public:
  static constexpr std::size_t k_capacity = 4;

  // Queues a copy of `bytes` (an empty frame is passed over), waiting while the queue is
  // full. Errors: "History import canceled" once `cancel` is set (looked at every 50 ms
  // while waiting), "History import reader stopped" once the importer has ended. Any
  // thread but the importer's.
  Status push(std::span<const std::uint8_t> bytes, const std::atomic<bool>& cancel);

  // No more frames will come. `complete` false: the transfer broke off, and the reader
  // reports a read failure after the queued frames instead of a clean end.
  void close_sending(bool complete);
  // The importer has ended; waiting and later pushes fail.
  void close_receiving();

  // The importer's blocking byte stream over the queue: the queued bytes, then the end,
  // or a read failure when the transfer broke off or `cancel` is set while it waits.
  // Valid while the channel lives.
  DayReader reader(std::shared_ptr<const std::atomic<bool>> cancel);

 private:
  Result<std::size_t> read(std::span<char> buffer, const std::atomic<bool>& cancel);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> frames_;
  std::size_t offset_ = 0;  // into frames_.front(), the frame being read
  bool sending_closed_ = false;
  bool broken_ = false;
  bool receiving_closed_ = false;
};

}  // namespace corvane::history
