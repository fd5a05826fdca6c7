// Many filters in few SUBSCRIBE and UNSUBSCRIBE packets: in order, none lost or doubled,
// each packet within its bounds of filters and bytes, a filter too long for them alone.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mqtt/filter_packets.hpp"

namespace corvane::mqtt {
namespace {

// Cuts lists of topic lengths into packets for both kinds and checks packet count, bounds and
// order. Each case becomes real topics that are split, gathered again in packet order and compared
// with the input, so a lost, doubled or moved filter shows up. SUBSCRIBE goes through
// subscribe_packets, UNSUBSCRIBE through the end indexes of filter_packet_ends, and both must give
// the same count.
TEST(FilterPackets, EachPacketStaysWithinItsBoundsAndTheFiltersKeepTheirOrder) {
  struct Case {
    const char* what;
    std::vector<std::size_t> lengths;
    std::size_t packets;
  };
  const auto many = [](std::size_t n, std::size_t length) {
    return std::vector<std::size_t>(n, length);
  };
  // Expected packets: the 10 short ones, the long one alone, then 64 and 6 of the last 70, which
  // makes 4.
  std::vector<std::size_t> mixed = many(10, 20);
  mixed.push_back(5000);  // longer than a packet's bound: it goes alone
  mixed.insert(mixed.end(), 70, 30);
  const Case cases[] = {
      {"one", many(1, 20), 1},
      {"a full packet", many(64, 20), 1},
      {"one more", many(65, 20), 2},
      {"a configuration page", many(2040, 40), 32},
      // 4096 bytes hold 30 filters of 130 bytes.
      {"long topics", many(100, 130), 4},
      {"one too long among short ones", mixed, 4},
      {"none", {}, 0},
  };
  for (const Case& c : cases) {
    for (const auto kind : {FilterPacket::subscribe, FilterPacket::unsubscribe}) {
      SCOPED_TRACE(std::string(c.what) + (kind == FilterPacket::subscribe ? " SUBSCRIBE" : ""));
      std::vector<std::string> topics;
      for (std::size_t i = 0; i < c.lengths.size(); ++i) {
        // The index makes every topic distinct, so the final comparison can tell them apart.
        // Lengths must stay longer than this prefix, or resize would cut the index off.
        std::string topic = "t/" + std::to_string(i) + "/";
        topic.resize(c.lengths[i], 'x');
        topics.push_back(std::move(topic));
      }
      std::vector<std::string> again;
      std::size_t packets = 0;
      const auto check = [&](const Packet& packet, std::size_t filters) {
        ++packets;
        EXPECT_GE(filters, 1u);
        EXPECT_LE(filters, k_filters_per_packet);
        // A lone filter may exceed the byte bound because it cannot be split further.
        if (filters > 1) {
          EXPECT_LE(encoded_size(packet), k_filter_packet_bytes);
        }
      };
      if (kind == FilterPacket::subscribe) {
        std::vector<SubscribeFilter> filters;
        for (const auto& t : topics) filters.push_back({t, QoS::at_most_once});
        for (auto& packet : subscribe_packets(filters)) {
          check(Subscribe{1, packet}, packet.size());
          for (auto& f : packet) again.push_back(f.filter);
        }
      } else {
        std::size_t begin = 0;
        // Each value is the exclusive end of one packet, and the next packet begins there. With 65
        // topics the ends are 64 and 65.
        for (const std::size_t end : filter_packet_ends(
                 topics.size(), [&](std::size_t i) { return topics[i].size(); }, kind)) {
          const std::vector<std::string> packet(topics.begin() + static_cast<long>(begin),
                                                topics.begin() + static_cast<long>(end));
          check(Unsubscribe{1, packet}, packet.size());
          again.insert(again.end(), packet.begin(), packet.end());
          begin = end;
        }
      }
      EXPECT_EQ(packets, c.packets);
      EXPECT_EQ(again, topics);
    }
  }
}

}  // namespace
}  // namespace corvane::mqtt
