// The queue between a day file's transfer and the day importer: the frames come out as
// one stream in order through a queue smaller than the day, and each way of ending is told
// apart (a clean end, a transfer that broke off, the importer gone, a cancel).

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "history/day_channel.hpp"

namespace corvane::history {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Everything the reader gives until the end, or the read failure's text.
std::string read_all(const DayReader& reader) {
  std::string out;
  char buffer[3];
  for (;;) {
    auto n = reader(buffer);
    if (!n) return out + "|" + n.error();
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

TEST(DayChannel, FramesArriveInOrderThroughTheBoundedQueue) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  DayChannel channel;
  const std::string frames[] = {"ab", "", "cdefg", "h", "ij", "klm"};
  // The first four frames with data fit; the sender thread waits for room for the rest.
  std::thread sender([&] {
    for (const auto& frame : frames) ASSERT_TRUE(channel.push(bytes_of(frame), *cancel));
    channel.close_sending(true);
  });
  EXPECT_EQ(read_all(channel.reader(cancel)), "abcdefghijklm");
  sender.join();
}

TEST(DayChannel, EachWayOfEndingIsToldApart) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    DayChannel broken;
    ASSERT_TRUE(broken.push(bytes_of("{\"a\":1}\n{\"b\""), *cancel));
    broken.close_sending(false);
    EXPECT_EQ(read_all(broken.reader(cancel)),
              "{\"a\":1}\n{\"b\"|the day file's transfer broke off");
  }
  {
    DayChannel gone;
    gone.close_receiving();
    EXPECT_EQ(gone.push(bytes_of("x"), *cancel).error(), "History import reader stopped");
  }
  {
    DayChannel canceled;
    cancel->store(true);
    EXPECT_EQ(canceled.push(bytes_of("x"), *cancel).error(), "History import canceled");
    EXPECT_EQ(read_all(canceled.reader(cancel)), "|History import canceled");
  }
}

}  // namespace
}  // namespace corvane::history
