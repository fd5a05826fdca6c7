/*
 * Cuts a filter list into consecutive runs, one per packet. The boundaries are worked out from the
 * lengths alone, then the filters are moved into one list per boundary. Order is kept, and an
 * empty input gives no packets.
 */
#include "mqtt/filter_packets.hpp"

#include <algorithm>
#include <iterator>

namespace corvane::mqtt {
namespace {

std::vector<std::vector<SubscribeFilter>> split(std::vector<SubscribeFilter> items,
                                                const std::vector<std::size_t>& ends) {
  std::vector<std::vector<SubscribeFilter>> packets;
  packets.reserve(ends.size());
  std::size_t begin = 0;
  // The ends must ascend and stay within the list, since each run starts where the previous one
  // stopped.
  for (const std::size_t end : ends) {
    packets.emplace_back(std::make_move_iterator(items.begin() + static_cast<long>(begin)),
                         std::make_move_iterator(items.begin() + static_cast<long>(end)));
    begin = end;
  }
  return packets;
}

}  // namespace

std::vector<std::size_t> filter_packet_ends(std::size_t count,
                                            const std::function<std::size_t(std::size_t)>& length,
                                            FilterPacket kind, FilterPacketLimits limits) {
  // The packet id, then per filter its length prefix and text (and a SUBSCRIBE's QoS byte).
  const std::size_t per_filter = kind == FilterPacket::subscribe ? 3 : 2;
  // A limit of 0 filters counts as 1, so a packet can hold something.
  const std::size_t most = std::max<std::size_t>(limits.filters, 1);
  std::vector<std::size_t> ends;
  std::size_t filters = 0;
  std::size_t remaining = 2;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t adds = per_filter + length(i);
    // An overlong filter still opens a packet, because the limits apply only once one is in it.
    // With 130 short filters and a limit of 64, the ends are 64, 128 and 130.
    if (filters > 0 &&
        (filters == most || packet_size_of_remaining(remaining + adds) > limits.bytes)) {
      ends.push_back(i);
      filters = 0;
      remaining = 2;
    }
    ++filters;
    remaining += adds;
  }
  if (filters > 0) ends.push_back(count);
  return ends;
}

std::vector<std::vector<SubscribeFilter>> subscribe_packets(std::vector<SubscribeFilter> filters,
                                                            FilterPacketLimits limits) {
  // The lengths are read from the filters, so this must come before they are moved away.
  const auto ends = filter_packet_ends(
      filters.size(), [&](std::size_t i) { return filters[i].filter.size(); },
      FilterPacket::subscribe, limits);
  return split(std::move(filters), ends);
}

}  // namespace corvane::mqtt
