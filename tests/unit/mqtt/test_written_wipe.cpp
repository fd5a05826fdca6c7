// What the client is asked to publish may carry secrets (the authentication agent's
// requests hold passwords, codes and tokens): however a publish ends (written alone or
// together with others in one write, dropped unsent with its queue, refused by a full
// queue, or given up while it waited for room), no block the client hands back to the
// allocator still holds its payload. A binary of its own, as it replaces operator
// new and delete to look at every block as it is released.

#include <cstdlib>
#include <cstring>

#include <atomic>
#include <new>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "core/crypto/secure_bytes.hpp"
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

// Strings and vectors are released through the sized form, the one watched. Every plain
// form is replaced as a set, so that each block goes back through the allocator it came
// from: a sanitizer's own new paired with this free would be reported as a mismatch.
// The aligned forms stay with the library, new and delete alike.
namespace {

void* allocate(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block, std::size_t size) noexcept {
  if (g_watching && block != nullptr && holds_marker(block, size)) ++g_released_with_marker;
  std::free(block);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace corvane::mqtt {
namespace {

using namespace testing;

// Built in one block, so that the only copies are the client's own.
std::string marked_payload(std::size_t size) {
  std::string payload(size, 'x');
  std::memcpy(payload.data() + 20, k_marker.data(), k_marker.size());
  return payload;
}

constexpr std::string_view k_topic = "user/manage/requests";

// Counts the marked blocks released while `work` runs.
template <class Work>
int released_with_marker(Work work) {
  g_released_with_marker = 0;
  g_watching = true;
  work();
  g_watching = false;
  return g_released_with_marker.exchange(0);
}

TEST(WrittenRequests, TheHookSeesAnUnwipedBlock) {
  EXPECT_EQ(released_with_marker([] { (void)marked_payload(100); }), 1);
}

// Written, then acknowledged by mosquitto, or never acknowledged and handed back when the
// connection ends (a QoS 1 publish keeps its payload until its PUBACK, to go out again
// should the connection end first); then closed, and the loop stopped.
TEST(WrittenRequests, LeaveNoCopyOfTheirPayloadBehind) {
  struct Case {
    const char* name;
    bool acknowledged;
  };
  for (const Case& c : {Case{"acknowledged", true}, Case{"handed back", false}}) {
    SCOPED_TRACE(c.name);
    corvane::testing::TempDir dir;
    const std::string ip = test_ip(73, c.acknowledged ? 1 : 2);
    auto certs = corvane::testing::generate_certs(dir.path() / "certs", {ip});
    std::optional<corvane::testing::MosquittoBroker> mosquitto;
    std::optional<corvane::testing::FakeBroker> silent;
    if (c.acknowledged) {
      mosquitto.emplace(dir.path() / "broker", certs, ip,
                        std::vector<corvane::testing::BrokerUser>{{"console", "broker-secret"}});
    } else {
      silent.emplace(certs, ip, "no-puback");
    }
    auto options = options_for(certs, ip, "console", "broker-secret");
    const auto until = c.acknowledged ? incoming<PubAck>() : outgoing(Outgoing::publish);
    EXPECT_EQ(released_with_marker([&] {
                asio::io_context io;
                run(io, [&]() -> asio::awaitable<void> {
                  auto [client, loop] = make_client(io.get_executor(), options, 8);
                  EXPECT_TRUE(client.try_publish(std::string(k_topic), QoS::at_least_once, false,
                                                 marked_payload(200)));
                  EXPECT_TRUE(got(co_await poll_until(loop, until)));
                  EXPECT_TRUE(co_await client.close());
                  co_await poll_error(loop);
                  co_await loop.stop();
                }());
              }),
              0);
  }
}

// Requests that go out in one write are encoded one after the other into one buffer:
// each larger than the last, so that the buffer grows past the payloads already in it.
TEST(WrittenRequests, GatheredInOneWriteLeaveNoCopyBehindWhenTheBufferGrows) {
  EXPECT_EQ(released_with_marker([] {
              std::string out;
              for (std::uint16_t id = 1; id <= 3; ++id) {
                Packet packet{Publish{std::string(k_topic), marked_payload(200u * id),
                                      QoS::at_least_once, false, false, id}};
                encode_wiping(packet, out);
                auto& payload = std::get<Publish>(packet).payload;
                crypto::secure_wipe(payload.data(), payload.capacity());
              }
              crypto::secure_wipe(out.data(), out.capacity());
            }),
            0);
}

// Publishes that never reach a connection: the loop is never polled.
TEST(UnsentRequests, LeaveNoCopyOfTheirPayloadBehind) {
  struct Case {
    const char* name;
    std::function<void(asio::io_context&)> work;
  };
  const Case cases[] = {
      {"dropped with the queue when the loop ends",
       [](asio::io_context& io) {
         auto [client, loop] = make_client(io.get_executor(), MqttOptions{}, 4);
         EXPECT_TRUE(client.try_publish(std::string(k_topic), QoS::at_least_once, false,
                                        marked_payload(200)));
         EXPECT_TRUE(client.try_publish(std::string(k_topic), QoS::at_most_once, false,
                                        marked_payload(300)));
       }},
      {"refused by a full queue",
       [](asio::io_context& io) {
         auto [client, loop] = make_client(io.get_executor(), MqttOptions{}, 1);
         EXPECT_TRUE(client.try_publish(std::string(k_topic), QoS::at_least_once, false,
                                        marked_payload(200)));
         auto refused = client.try_publish(std::string(k_topic), QoS::at_least_once, false,
                                           marked_payload(200));
         ASSERT_FALSE(refused);
         EXPECT_EQ(refused.error(), request_queue_full);
       }},
      {"given up while waiting for room",
       [](asio::io_context& io) {
         auto [client, loop] = make_client(io.get_executor(), MqttOptions{}, 1);
         EXPECT_TRUE(client.try_publish(std::string(k_topic), QoS::at_least_once, false,
                                        marked_payload(200)));
         run(io, [&client]() -> asio::awaitable<void> {
           using namespace asio::experimental::awaitable_operators;
           asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
           auto first = co_await (client.publish(std::string(k_topic), QoS::at_least_once, false,
                                                 marked_payload(300)) ||
                                  timer.async_wait(asio::use_awaitable));
           EXPECT_EQ(first.index(), 1u);
         }());
       }},
      {"handed over to a loop that has ended",
       [](asio::io_context& io) {
         auto [client, loop] = make_client(io.get_executor(), MqttOptions{}, 4);
         run(io, loop.stop());
         auto refused = client.try_publish(std::string(k_topic), QoS::at_least_once, false,
                                           marked_payload(200));
         ASSERT_FALSE(refused);
         EXPECT_EQ(refused.error(), event_loop_ended);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(released_with_marker([&] {
                asio::io_context io;
                c.work(io);
                io.restart();
                io.run();  // what the ending loop posted
              }),
              0);
  }
}

}  // namespace
}  // namespace corvane::mqtt
