// What the client writes may carry secrets (the authentication agent's requests hold
// passwords, codes and tokens): once a publish is written, no block the client hands
// back to the allocator still holds its payload. A binary of its own, as it replaces
// the sized operator delete to look at every block as it is released.

#include <cstdlib>
#include <cstring>

#include <atomic>
#include <new>
#include <string_view>

#include <gtest/gtest.h>

#include "mqtt_test_support.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::string_view k_marker = "the-password-9f3b2a71c4";
std::atomic<bool> g_watching{false};
std::atomic<int> g_released_with_marker{0};

bool holds_marker(const void* block, std::size_t size) {
  return size >= k_marker.size() &&
         ::memmem(block, size, k_marker.data(), k_marker.size()) != nullptr;
}

}  // namespace

// libstdc++ allocates with malloc and releases strings and vectors through the sized
// form; every other form is left to the library.
void operator delete(void* block, std::size_t size) noexcept {
  if (g_watching && block != nullptr && holds_marker(block, size)) ++g_released_with_marker;
  std::free(block);
}
void operator delete(void* block) noexcept { std::free(block); }

namespace corvane::mqtt {
namespace {

using namespace testing;

TEST(WrittenRequests, LeaveNoCopyOfTheirPayloadBehind) {
  // The hook sees what it should: a released block with the marker is counted.
  g_watching = true;
  {
    std::string probe(100, '.');
    std::memcpy(probe.data(), k_marker.data(), k_marker.size());
  }
  g_watching = false;
  ASSERT_EQ(g_released_with_marker.exchange(0), 1);

  corvane::testing::TempDir dir;
  const std::string ip = "127.0.73.1";
  auto certs = corvane::testing::generate_certs(dir.path() / "certs", {ip});
  corvane::testing::MosquittoBroker broker(dir.path() / "broker", certs, ip,
                                           {{"console", "broker-secret"}});
  asio::io_context io;
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, loop] =
        make_client(io.get_executor(), options_for(certs, ip, "console", "broker-secret"), 8);
    g_watching = true;
    // Built in one block, so that the only copies are the client's own.
    std::string payload(200, 'x');
    std::memcpy(payload.data() + 20, k_marker.data(), k_marker.size());
    EXPECT_TRUE(
        client.try_publish("user/manage/requests", QoS::at_least_once, false, std::move(payload)));
    EXPECT_TRUE(got(co_await poll_until(loop, incoming<PubAck>())));
    EXPECT_TRUE(client.try_disconnect());
    co_await poll_error(loop);
  }());
  g_watching = false;
  EXPECT_EQ(g_released_with_marker.load(), 0);
}

}  // namespace
}  // namespace corvane::mqtt
