// The request handle's bounded queue, with no broker behind it.

#include <gtest/gtest.h>

#include "mqtt_test_support.hpp"

namespace corvane::mqtt {
namespace {

using namespace testing;

MqttOptions plain_options() {
  MqttOptions o;
  o.client_id = "queue-test";
  o.host = "127.0.0.1";
  return o;
}

TEST(MqttRequestQueue, AcceptsUpToItsCapacityBeforeAnyConnection) {
  asio::io_context io;
  auto [client, loop] = make_client(io.get_executor(), plain_options(), 3);
  EXPECT_TRUE(client.try_subscribe("a", QoS::at_most_once));
  EXPECT_TRUE(client.try_publish("a", QoS::at_least_once, false, "x"));
  auto copy = client;  // handles share one queue
  EXPECT_TRUE(copy.try_unsubscribe("a"));
  auto full = client.try_publish("a", QoS::at_most_once, false, "y");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), request_queue_full);
}

TEST(MqttRequestQueue, RequestsFailOnceTheLoopHasEnded) {
  asio::io_context io;
  auto [client, loop] = make_client(io.get_executor(), plain_options(), 1);
  ASSERT_TRUE(client.try_subscribe("a", QoS::at_most_once));
  // A waiting hand-over blocked on the full queue fails when the loop goes away.
  auto waiting =
      asio::co_spawn(io, client.publish("a", QoS::at_most_once, false, "x"), asio::use_future);
  io.run_for(50ms);
  EXPECT_NE(waiting.wait_for(0s), std::future_status::ready);
  { auto gone = std::move(loop); }
  io.restart();
  io.run_for(50ms);
  ASSERT_EQ(waiting.wait_for(0s), std::future_status::ready);
  auto waited = waiting.get();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), event_loop_ended);
  auto later = client.try_subscribe("b", QoS::at_most_once);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), event_loop_ended);
}

TEST(MqttRequestQueue, RefusesRequestsThatCannotBeSent) {
  asio::io_context io;
  auto options = plain_options();
  options.max_outgoing_packet_size = 1000;
  auto [client, loop] = make_client(io.get_executor(), options, 64);
  struct Case {
    const char* name;
    Request request;
    const char* error;  // null: accepted
  };
  const char* too_big = "Packet of 1001 bytes exceeds the maximum packet size of 1000 bytes";
  auto filter = [](std::size_t n) { return std::string(n, 'f'); };
  // Sizes as sent: fixed header (1 type byte, 2 length bytes here), packet id for all
  // but QoS 0 publishes, 2 length bytes per string, 1 QoS byte per subscribed filter.
  const Case cases[] = {
      {"empty topic", PublishRequest{"", "x"}, "Invalid topic name \"\""},
      {"wildcard topic", PublishRequest{"a/+", "x"}, "Invalid topic name \"a/+\""},
      {"publish at the size limit", PublishRequest{"t", std::string(994, 'x')}, nullptr},
      {"publish over the size limit", PublishRequest{"t", std::string(995, 'x')}, too_big},
      {"QoS 1 id counts", PublishRequest{"t", std::string(993, 'x'), QoS::at_least_once}, too_big},
      {"no filters", SubscribeRequest{}, "Empty subscription"},
      {"empty filter", SubscribeRequest{{{"", QoS::at_most_once}}}, "Invalid topic filter \"\""},
      {"subscribe at the size limit", SubscribeRequest{{{filter(992), QoS::at_least_once}}},
       nullptr},
      {"subscribe over the size limit", SubscribeRequest{{{filter(993), QoS::at_least_once}}},
       too_big},
      {"two filters over the size limit",
       SubscribeRequest{{{filter(495), QoS::at_most_once}, {filter(495), QoS::at_most_once}}},
       too_big},
      {"no topics", UnsubscribeRequest{}, "Empty unsubscription"},
      {"unsubscribe at the size limit", UnsubscribeRequest{{filter(993)}}, nullptr},
      {"unsubscribe over the size limit", UnsubscribeRequest{{filter(994)}}, too_big},
  };
  for (const auto& c : cases) {
    auto r = client.try_request(c.request);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvane::mqtt
