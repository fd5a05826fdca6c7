#pragma once
// `get_local_ip`: the local address the system would use on the route to a target. A UDP
// socket bound to any local IPv4 address is connected to the target's port 80, which
// sends nothing: the system only picks the route and the local address. Without a
// target the route is that towards a fixed documentation address, which no packet ever
// reaches: the default route.

#include <optional>
#include <string>

namespace corvane::app {

// Never fails: every failure is one "[LOCAL_IP] ..." line on standard error and the
// answer "unknown". A host name is resolved and its addresses are tried in order; an
// IPv6 target, or a name that resolves only to IPv6 addresses, cannot be reached from
// the IPv4 socket and answers "unknown". While the dial guard is in test mode only
// loopback names are resolved, so no test sends a name query.
std::string get_local_ip(const std::optional<std::string>& target_ip);

}  // namespace corvane::app
