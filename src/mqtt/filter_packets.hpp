#pragma once
// Many topic filters in few SUBSCRIBE or UNSUBSCRIBE packets. MQTT 3.1.1 lets one packet
// carry a list of filters, and the broker answers a SUBSCRIBE with one SUBACK holding a
// return code per filter, in order (a refused filter, 0x80, refuses that filter alone). A
// page that holds two thousand topics of a unit so costs a few dozen packets and
// acknowledgements instead of two thousand of each.
//
// Each packet stays small: at most `k_filters_per_packet` filters and
// `k_filter_packet_bytes` bytes on the wire, so a broker with a small receive buffer or a
// packet limit of its own (a unit's) still takes every one. A filter too long for that
// goes in a packet of its own, as it would alone.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "mqtt/packet.hpp"

namespace corvane::mqtt {

inline constexpr std::size_t k_filters_per_packet = 64;
inline constexpr std::size_t k_filter_packet_bytes = 4096;

struct FilterPacketLimits {
  std::size_t filters = k_filters_per_packet;
  std::size_t bytes = k_filter_packet_bytes;  // the whole packet, fixed header included
};

enum class FilterPacket { subscribe, unsubscribe };

// Splits `count` filters, in their order, into consecutive packets within the limits;
// `length(i)` is the byte length of filter i. Answers, for each packet, one past the
// index of its last filter.
std::vector<std::size_t> filter_packet_ends(std::size_t count,
                                            const std::function<std::size_t(std::size_t)>& length,
                                            FilterPacket kind, FilterPacketLimits limits = {});

// The filters, in order, as the lists of one SUBSCRIBE each.
std::vector<std::vector<SubscribeFilter>> subscribe_packets(std::vector<SubscribeFilter> filters,
                                                            FilterPacketLimits limits = {});

}  // namespace corvane::mqtt
