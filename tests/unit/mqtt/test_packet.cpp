// Encoding and decoding of MQTT packets, including a bounded random run of the decoder.

#include <random>

#include <gtest/gtest.h>

#include "mqtt/packet.hpp"

namespace corvane::mqtt {
namespace {

// Gives the wire form of a packet as unsigned bytes, the form the decoder reads. The tests use it
// to build valid input, to cut or alter it, and to encode a decoded packet again for comparison.
std::vector<std::uint8_t> bytes_of(const Packet& p) {
  std::string s;
  encode(p, s);
  return {s.begin(), s.end()};
}

// Takes ints so that values above 127 and character literals can be mixed in one list; each is
// converted to a byte.
std::vector<std::uint8_t> hex(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

// Shared by the round trip and, as seeds, by the random run, so a packet added here is covered by
// both. The payloads of 0, 300 and 20'000 bytes need one, two and three length bytes. The password
// is given an explicit length because it contains a NUL.
const std::vector<Packet>& sample_packets() {
  static const std::vector<Packet> packets = {
      Connect{"console-1", 20, true, "user", std::string("pa\0ss", 5)},
      Connect{"c", 0, false, std::nullopt, std::nullopt},
      ConnAck{true, 0},
      ConnAck{false, 5},
      Publish{"Corvane/IP", R"({"mac":"aa"})", QoS::at_most_once, true, false, 0},
      Publish{"a/b", std::string(300, 'x'), QoS::at_least_once, false, true, 7},
      Publish{"a/b", std::string(20'000, '\xff'), QoS::exactly_once, false, false, 65535},
      Publish{"t", "", QoS::at_most_once, false, false, 0},
      PubAck{1},
      PubRec{2},
      PubRel{3},
      PubComp{4},
      Subscribe{9, {{"ui/login", QoS::at_most_once}, {"user/+/responses/#", QoS::exactly_once}}},
      SubAck{9, {0, 2, 0x80}},
      Unsubscribe{10, {"ui/login", "a/#"}},
      UnsubAck{10},
      PingReq{},
      PingResp{},
      Disconnect{},
  };
  return packets;
}

TEST(MqttPacket, EveryPacketRoundTripsWhole) {
  for (const auto& p : sample_packets()) {
    auto wire = bytes_of(p);
    EXPECT_EQ(wire.size(), encoded_size(p)) << packet_name(p);
    // The result has three states: an error with its reason, success without a value when more
    // bytes are needed, and a decoded packet. That is why the expected and the optional inside it
    // are checked separately.
    auto decoded = decode_packet(wire, 1 << 20);
    ASSERT_TRUE(decoded) << packet_name(p) << ": " << decoded.error();
    ASSERT_TRUE(decoded->has_value()) << packet_name(p);
    EXPECT_EQ((*decoded)->packet, p) << packet_name(p);
    EXPECT_EQ((*decoded)->size, wire.size());
  }
}

TEST(MqttPacket, IncompleteInputWaitsForMoreAndTwoPacketsSplit) {
  auto wire = bytes_of(Publish{"a/b", std::string(200, 'p'), QoS::at_least_once, false, false, 5});
  // Tries every proper prefix of the 210-byte packet, the empty one included. At n = 2 only the
  // first of two length bytes is there, which must count as incomplete and not as malformed.
  for (std::size_t n = 0; n < wire.size(); ++n) {
    auto r = decode_packet(std::span(wire.data(), n), 1 << 20);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value()) << n;
  }
  auto two = wire;
  auto ping = bytes_of(PingResp{});
  two.insert(two.end(), ping.begin(), ping.end());
  auto first = decode_packet(two, 1 << 20);
  ASSERT_TRUE(first && first->has_value());
  // The size must cover the first packet alone, not the whole buffer, since the next decode starts
  // at that offset.
  EXPECT_EQ((*first)->size, wire.size());
  auto second = decode_packet(std::span(two).subspan((*first)->size), 1 << 20);
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ((*second)->packet, Packet{PingResp{}});
}

TEST(MqttPacket, SizeLimitCountsTheWholePacketAndRefusesFromTheHeader) {
  const std::size_t limit = 4'194'304;
  // remaining length of limit-5 bytes takes 4 length bytes: exactly the limit in total
  std::string topic = "big";
  // The payload is the limit less 5 bytes of fixed header, 2 of topic length and 3 of topic. QoS 0
  // carries no packet id, so nothing else adds to the total.
  auto at_limit = Publish{
      topic, std::string(limit - 5 - 2 - topic.size(), 'x'), QoS::at_most_once, false, false, 0};
  EXPECT_EQ(encoded_size(at_limit), limit);
  auto wire = bytes_of(at_limit);
  auto ok = decode_packet(wire, limit);
  ASSERT_TRUE(ok && ok->has_value());

  // One more byte still fits in 4 length bytes, so the total grows by exactly one, to 4194305.
  at_limit.payload.push_back('x');
  auto over = bytes_of(at_limit);
  // Only the fixed header is there: the size is refused before the body arrives.
  auto refused = decode_packet(std::span(over.data(), 5), limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Packet of 4194305 bytes exceeds the maximum packet size of 4194304 bytes");
}

// A PUBLISH over the limit is read past from its head: the topic and packet id come
// first, the rest need not be held. Anything else over the limit stays refused.
TEST(MqttPacket, AReceiverGetsTheHeadOfAPublishOverTheLimitInPlaceOfARefusal) {
  const std::size_t limit = 1024;
  const auto over = bytes_of(
      Publish{"sts/i/oa/temp", std::string(2000, 'x'), QoS::at_least_once, true, false, 77});
  // Adds up to 20 bytes, out of a packet of 2020. The decoder is handed only these, so it must
  // answer without seeing any payload.
  const std::size_t head = 1 + 2 + 2 + 13 + 2;  // type, 2 length bytes, topic, packet id
  auto read = decode_incoming(std::span(over.data(), head), limit);
  ASSERT_TRUE(read && read->has_value()) << (read ? "incomplete" : read.error());
  ASSERT_TRUE(std::holds_alternative<OversizedPublishHead>(**read));
  // Refers into read, which is assigned again below, so h must not be used after that.
  const auto& h = std::get<OversizedPublishHead>(**read);
  EXPECT_EQ(h.topic, "sts/i/oa/temp");
  EXPECT_EQ(h.qos, QoS::at_least_once);
  EXPECT_TRUE(h.retain);
  EXPECT_EQ(h.packet_id, 77);
  // packet_size less head_size is what remains to be skipped, here the 2000 payload bytes.
  EXPECT_EQ(h.packet_size, over.size());
  EXPECT_EQ(h.head_size, head);
  // One byte short of the packet id: wait for more.
  read = decode_incoming(std::span(over.data(), head - 1), limit);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  // Within the limit, the whole packet as decode_packet gives it.
  const auto small = hex({0x30, 0x03, 0x00, 0x01, 'a'});
  read = decode_incoming(small, limit);
  ASSERT_TRUE(read && read->has_value());
  ASSERT_TRUE(std::holds_alternative<Decoded>(**read));
  EXPECT_EQ(std::get<Publish>(std::get<Decoded>(**read).packet).topic, "a");

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  // The length bytes 0x88 0x08 mean 8 + 8 * 128 = 1032, and with 3 bytes of fixed header the
  // packet is 1035 bytes, over the limit. Only its first bytes are given, so these errors must
  // come from the head alone. The case within the limit shows that ordinary decoding errors pass
  // through unchanged.
  const Case cases[] = {
      {"a SUBACK over the limit", hex({0x90, 0x88, 0x08, 0x00, 0x01}),
       "Packet of 1035 bytes exceeds the maximum packet size of 1024 bytes"},
      {"a malformed PUBLISH within the limit", hex({0x30, 0x03, 0x00, 0x09, 'a'}),
       "Malformed PUBLISH packet"},
      {"QoS 3", hex({0x36, 0x88, 0x08, 0x00, 0x01, 'a', 0x00, 0x01}),
       "Invalid QoS 3 in PUBLISH packet"},
      {"a topic longer than the packet", hex({0x30, 0x88, 0x08, 0xff, 0xff}),
       "Malformed PUBLISH packet"},
      {"packet id 0", hex({0x32, 0x88, 0x08, 0x00, 0x01, 'a', 0x00, 0x00}),
       "Malformed PUBLISH packet"},
      {"a wildcard topic", hex({0x30, 0x88, 0x08, 0x00, 0x01, '+'}),
       "Wildcard in the topic of a PUBLISH packet"},
  };
  for (const auto& c : cases) {
    auto r = decode_incoming(c.bytes, limit);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(MqttPacket, MalformedPacketsAreRefusedWithAReason) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  // Apart from the first case, each body is as long as its length byte says, so the input is
  // complete and the named flaw is the reason for refusal. In the first case the fourth length
  // byte still announces another, and four is the most MQTT allows.
  const Case cases[] = {
      {"five length bytes", hex({0x30, 0xff, 0xff, 0xff, 0xff, 0x01}),
       "Malformed remaining length"},
      {"reserved type 0", hex({0x00, 0x00}), "Unknown packet type 0"},
      {"reserved type 15", hex({0xf0, 0x00}), "Unknown packet type 15"},
      {"PUBACK with flags", hex({0x41, 0x02, 0x00, 0x01}), "Invalid flags 0x1 for packet type 4"},
      {"PUBREL without its flags", hex({0x60, 0x02, 0x00, 0x01}),
       "Invalid flags 0x0 for packet type 6"},
      {"PUBLISH QoS 3", hex({0x36, 0x04, 0x00, 0x01, 'a', 0x00}),
       "Invalid QoS 3 in PUBLISH packet"},
      {"PUBLISH wildcard topic", hex({0x30, 0x03, 0x00, 0x01, '#'}),
       "Wildcard in the topic of a PUBLISH packet"},
      {"PUBLISH topic longer than packet", hex({0x30, 0x03, 0x00, 0x09, 'a'}),
       "Malformed PUBLISH packet"},
      {"PUBLISH topic not UTF-8", hex({0x30, 0x04, 0x00, 0x02, 0xc3, 0x28}),
       "Malformed PUBLISH packet"},
      {"PUBLISH topic with NUL", hex({0x30, 0x04, 0x00, 0x02, 'a', 0x00}),
       "Malformed PUBLISH packet"},
      {"PUBLISH QoS 1 packet id 0", hex({0x32, 0x05, 0x00, 0x01, 'a', 0x00, 0x00}),
       "Malformed PUBLISH packet"},
      {"PUBACK too long", hex({0x40, 0x03, 0x00, 0x01, 0x00}), "Malformed PUBACK packet"},
      {"PUBACK id 0", hex({0x40, 0x02, 0x00, 0x00}), "Malformed PUBACK packet"},
      {"CONNACK bad flags", hex({0x20, 0x02, 0x02, 0x00}), "Malformed CONNACK packet"},
      {"CONNACK short", hex({0x20, 0x01, 0x00}), "Malformed CONNACK packet"},
      {"SUBACK without codes", hex({0x90, 0x02, 0x00, 0x01}), "Malformed SUBACK packet"},
      {"SUBACK bad code", hex({0x90, 0x03, 0x00, 0x01, 0x03}), "Malformed SUBACK packet"},
      {"PINGRESP with body", hex({0xd0, 0x01, 0x00}), "Malformed PINGRESP packet"},
      {"SUBSCRIBE without filters", hex({0x82, 0x02, 0x00, 0x01}), "Malformed SUBSCRIBE packet"},
      {"CONNECT level 3",
       hex({0x10, 0x0c, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x03, 0x02, 0x00, 0x00, 0x00, 0x00}),
       "Unsupported protocol level 3"},
  };
  for (const auto& c : cases) {
    auto r = decode_packet(c.bytes, 1 << 20);
    // An incomplete result would also fail here, since it is a success without a value.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// Random and mutated input must never crash the decoder, read past the input or
// claim more bytes than it was given; whatever it accepts must encode back the same.
TEST(MqttPacket, RandomInputNeverBreaksTheDecoder) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(20261215);
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const auto& p : sample_packets()) seeds.push_back(bytes_of(p));
  constexpr int rounds = 200'000;
  int accepted = 0;
  for (int i = 0; i < rounds; ++i) {
    std::vector<std::uint8_t> input;
    // A quarter of the rounds use pure noise of 0 to 63 bytes. The others alter a valid packet in
    // one to four places, which gets past the header checks far more often.
    if (i % 4 == 0) {
      input.resize(rng() % 64);
      for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    } else {
      input = seeds[rng() % seeds.size()];
      int flips = 1 + static_cast<int>(rng() % 4);
      // A cut can leave the input empty, and the other edits would then take a remainder by zero,
      // so the loop stops there.
      for (int f = 0; f < flips && !input.empty(); ++f) {
        switch (rng() % 3) {
          case 0: input[rng() % input.size()] = static_cast<std::uint8_t>(rng()); break;
          // The new length runs from 0 to the current size, so this only shortens or leaves the
          // input as it is.
          case 1: input.resize(rng() % (input.size() + 1)); break;
          default:
            input.insert(input.begin() + static_cast<long>(rng() % input.size()),
                         static_cast<std::uint8_t>(rng()));
        }
      }
    }
    auto r = decode_packet(input, 1 << 16);
    // Refusal and waiting for more are both fine for such input; only accepted packets are checked
    // further.
    if (!r || !r->has_value()) continue;
    ++accepted;
    const auto& d = **r;
    // Must stop the test on failure, because the comparison below reads that many bytes of the
    // input.
    ASSERT_LE(d.size, input.size());
    // Connect drops a will; everything else must re-encode to the same bytes.
    if (std::holds_alternative<Connect>(d.packet)) continue;
    auto again = bytes_of(d.packet);
    // Non-minimal length encodings are accepted but re-encode shorter.
    if (again.size() == d.size) {
      EXPECT_TRUE(std::equal(again.begin(), again.end(), input.begin())) << packet_name(d.packet);
    }
  }
  // Guards against a run in which nearly all input is refused and the checks above hardly execute.
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace corvane::mqtt
