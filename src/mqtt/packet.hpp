#pragma once
// MQTT 3.1.1 control packets as values, with their wire encoding and a decoder that
// refuses anything malformed or larger than the caller's limit. Payloads are bytes
// held in std::string.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace corvane::mqtt {

enum class QoS : std::uint8_t { at_most_once = 0, at_least_once = 1, exactly_once = 2 };

// CONNACK return codes of MQTT 3.1.1.
enum class ConnectReturnCode : std::uint8_t {
  accepted = 0,
  unacceptable_protocol_version = 1,
  identifier_rejected = 2,
  server_unavailable = 3,
  bad_user_name_or_password = 4,
  not_authorized = 5,
};
std::string_view connect_return_code_text(std::uint8_t code);

struct Connect {
  std::string client_id;
  std::uint16_t keep_alive_seconds = 0;
  bool clean_session = true;
  std::optional<std::string> user_name;
  std::optional<std::string> password;
  bool operator==(const Connect&) const = default;
};
struct ConnAck {
  bool session_present = false;
  std::uint8_t code = 0;  // a ConnectReturnCode value, or whatever the broker sent
  bool operator==(const ConnAck&) const = default;
};
struct Publish {
  std::string topic;
  std::string payload;
  QoS qos = QoS::at_most_once;
  bool retain = false;
  bool dup = false;
  std::uint16_t packet_id = 0;  // 0 at QoS 0
  bool operator==(const Publish&) const = default;
};
struct PubAck {
  std::uint16_t packet_id = 0;
  bool operator==(const PubAck&) const = default;
};
struct PubRec {
  std::uint16_t packet_id = 0;
  bool operator==(const PubRec&) const = default;
};
struct PubRel {
  std::uint16_t packet_id = 0;
  bool operator==(const PubRel&) const = default;
};
struct PubComp {
  std::uint16_t packet_id = 0;
  bool operator==(const PubComp&) const = default;
};
struct SubscribeFilter {
  std::string filter;
  QoS qos = QoS::at_most_once;
  bool operator==(const SubscribeFilter&) const = default;
};
struct Subscribe {
  std::uint16_t packet_id = 0;
  std::vector<SubscribeFilter> filters;
  bool operator==(const Subscribe&) const = default;
};
struct SubAck {
  std::uint16_t packet_id = 0;
  std::vector<std::uint8_t> return_codes;  // granted QoS, or 0x80 for a refused filter
  bool operator==(const SubAck&) const = default;
};
struct Unsubscribe {
  std::uint16_t packet_id = 0;
  std::vector<std::string> topics;
  bool operator==(const Unsubscribe&) const = default;
};
struct UnsubAck {
  std::uint16_t packet_id = 0;
  bool operator==(const UnsubAck&) const = default;
};
struct PingReq {
  bool operator==(const PingReq&) const = default;
};
struct PingResp {
  bool operator==(const PingResp&) const = default;
};
struct Disconnect {
  bool operator==(const Disconnect&) const = default;
};

using Packet = std::variant<Connect, ConnAck, Publish, PubAck, PubRec, PubRel, PubComp, Subscribe,
                            SubAck, Unsubscribe, UnsubAck, PingReq, PingResp, Disconnect>;

// "CONNECT", "PUBLISH", ...: for messages and logs.
std::string_view packet_name(const Packet& packet);

// Size of the whole packet on the wire (fixed header included).
std::size_t encoded_size(const Packet& packet);
// The same for a packet whose remaining length (all after the fixed header) is given.
std::size_t packet_size_of_remaining(std::size_t remaining);
// Appends the wire form of `packet` to `out`.
void encode(const Packet& packet, std::string& out);
// The same for a buffer that gathers packets which may hold secrets: when `out` must
// grow, what it holds already moves to the larger block and the old block is wiped
// before it is released.
void encode_wiping(const Packet& packet, std::string& out);

// Largest remaining length MQTT can express (four length bytes).
inline constexpr std::size_t max_remaining_length = 268'435'455;

struct Decoded {
  Packet packet;
  std::size_t size = 0;  // bytes of `input` the packet took
};

// Decodes the first packet of `input`. Returns no value while the packet is still
// incomplete, a Decoded once it is whole, or an error text when the bytes are not a
// valid MQTT 3.1.1 packet or the packet is larger than `max_packet_size` bytes. The
// size is refused as soon as the fixed header shows it, before the rest arrives.
Result<std::optional<Decoded>> decode_packet(std::span<const std::uint8_t> input,
                                             std::size_t max_packet_size);

// The head of a PUBLISH over the size limit: what a receiver needs to read past the
// packet without holding it, and to acknowledge it as its QoS asks.
struct OversizedPublishHead {
  std::string topic;
  QoS qos = QoS::at_most_once;
  bool retain = false;
  std::uint16_t packet_id = 0;  // 0 at QoS 0
  std::size_t packet_size = 0;  // the whole packet, fixed header included
  std::size_t head_size = 0;    // its bytes up to the payload
};

// decode_packet for what a receiver reads: a PUBLISH over `max_packet_size` bytes gives
// its head, once that has come, in place of the size refusal (a head that is not valid
// is refused like a whole packet); any other packet over the limit is refused.
using Incoming = std::variant<Decoded, OversizedPublishHead>;
Result<std::optional<Incoming>> decode_incoming(std::span<const std::uint8_t> input,
                                                std::size_t max_packet_size);

}  // namespace corvane::mqtt
