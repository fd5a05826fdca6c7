#pragma once
// `get_local_ip`: the local address the system would use. With a target, the route
// towards it (a UDP socket is connected, which sends nothing); without one, the
// interface of the default route in the routing table, so that nothing is aimed at a
// public address.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

// Never fails: every failure is one "[LOCAL_IP] ..." line on standard error and the
// answer "unknown".
std::string get_local_ip(const std::optional<std::string>& target_ip);

// The interface of the IPv4 default route with the lowest metric in the text of
// /proc/net/route.
std::optional<std::string> default_route_interface(std::string_view route_table);

// The local address of the route towards a numeric `target`.
std::string local_ip_towards(std::string_view target);

}  // namespace corvane::app
