/*
 * Two coroutines keep the availability flag current and ask for reconnects through the shared
 * context. One feeds each address change the system reports to an AddressTracker, the other runs
 * NetworkPoll::tick, which compares the present interfaces with those of the tick before. Both
 * follow the same order: store the flag, emit `network_changed`, then request the reconnect if the
 * change calls for one. The flag is what they share, so a change one of them has already recorded
 * there is not taken for a new one by the other.
 */
#include "supervise/network_monitor.hpp"

#include <algorithm>

#include "core/console_lines.hpp"
#include "core/interval.hpp"
#include "core/logging.hpp"

namespace corvane::supervise {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// Must stay well below k_resume_gap, or an ordinary pause between two ticks would pass for a
// wake-up after sleep.
constexpr Clock::Duration k_poll_interval = std::chrono::seconds(3);
constexpr seconds k_resume_gap{30};
constexpr seconds k_forced_sweep_quiet{600};
// The interface watcher's reason in log lines (the full scope).
constexpr std::string_view k_watcher_reason = "netwatch:up";

// Matched as substrings of the lower-cased interface name, so entries have to be lower case; "wg"
// finds both "wg0" and "WG0".
constexpr std::string_view k_vpn_fragments[] = {"tun", "tap",     "utun",       "wireguard", "wg",
                                                "vpn", "openvpn", "windscribe", "nordlynx"};

// One address outside loopback on any interface is enough, so a link-local address passes too. An
// empty list gives false.
bool has_usable_address(const std::vector<platform::NetworkInterface>& interfaces) {
  for (const auto& interface : interfaces) {
    for (const auto& v4 : interface.ipv4)
      if (!is_loopback(boost::asio::ip::address(v4))) return true;
    for (const auto& v6 : interface.ipv6)
      if (!is_loopback(boost::asio::ip::address(v6))) return true;
  }
  return false;
}

std::set<std::string> vpn_names(const std::vector<platform::NetworkInterface>& interfaces) {
  std::set<std::string> names;
  for (const auto& interface : interfaces)
    if (is_vpn_interface(interface.name)) names.insert(interface.name);
  return names;
}

void request(NetworkMonitorContext& c, std::string reason) {
  c.request_reconnect(std::move(reason));
}

}  // namespace

bool is_vpn_interface(const std::string& name) {
  std::string lower = name;
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return std::any_of(std::begin(k_vpn_fragments), std::end(k_vpn_fragments),
                     [&](std::string_view f) { return lower.find(f) != std::string::npos; });
}

bool is_loopback(const boost::asio::ip::address& address) {
  if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
  return address.to_v6() == boost::asio::ip::address_v6::loopback();
}

NetworkSource system_network_source(boost::asio::any_io_executor executor) {
  NetworkSource source;
  source.interfaces = [] {
    auto list = platform::list_network_interfaces();
    // A failed listing becomes an empty list, which a tick treats like a computer without any
    // address.
    return list ? std::move(*list) : std::vector<platform::NetworkInterface>{};
  };
  source.default_interface = []() -> std::optional<std::string> {
    auto name = platform::default_route_interface();
    if (!name) return std::nullopt;
    return *name;
  };
  source.watch = [executor] { return platform::watch_address_changes(executor); };
  return source;
}

// The payload carries the flag as it is at this moment, so callers have to store the new value
// before they emit.
void emit_network_changed(host::Events& events, const NetworkAvailableFlag& flag,
                          std::string_view status, std::string_view detail) {
  host::Value payload = host::Value::object();
  payload["detail"] = detail;
  payload["networkAvailable"] = flag.get();
  payload["status"] = status;
  (void)events.emit("network_changed", std::move(payload));
}

void AddressTracker::on_change(const platform::AddressChange& change) {
  if (is_loopback(change.address)) return;
  const std::string text = change.address.to_string();
  if (change.appeared) {
    // An address reported again while it is still known ends here, without a second event or
    // request.
    if (!known_addresses_.insert(text).second) return;
    // The previous value decides about the reconnect: a second address gained while the network
    // was already available is announced as "up" but requests nothing.
    const bool was_available = c_.flag.exchange(true);
    emit_network_changed(c_.events, c_.flag, "up", "Interface address appeared: " + text);
    if (!was_available) request(c_, std::string(k_watcher_reason));
    return;
  }
  known_addresses_.erase(text);
  // With two known addresses, losing the first gives "interface_down" and leaves the flag alone;
  // losing the second clears the flag and gives "down".
  if (!known_addresses_.empty()) {
    emit_network_changed(c_.events, c_.flag, "interface_down",
                         "Interface address removed: " + text);
  } else {
    c_.flag.exchange(false);
    emit_network_changed(c_.events, c_.flag, "down", "All network interfaces lost");
  }
}

// The context is taken by value so that the coroutine frame owns a share of it and the reference
// below stays valid across every suspension. If the watcher can't be created, only this task ends;
// the poll task doesn't depend on it.
boost::asio::awaitable<void> interface_watch_task(std::shared_ptr<NetworkMonitorContext> context) {
  NetworkMonitorContext& c = *context;
  auto watcher = c.source.watch();
  if (!watcher) {
    complain(
        "[NETWORK_MONITOR] Failed to create the address watcher: {}. Event-driven "
        "monitoring disabled.",
        watcher.error());
    co_return;
  }
  say("[NETWORK_MONITOR] Interface watcher started");
  AddressTracker tracker(c);
  for (;;) {
    // The result has three layers: an empty outer optional means shutdown, an empty inner one
    // means the stream has ended, and a Result holding an error is logged and the loop goes on.
    auto item = co_await c.shutdown.run_until_cancelled((*watcher)->next());
    if (!item) {
      say("[NETWORK_MONITOR] Interface watcher shutting down");
      co_return;
    }
    if (!*item) {
      complain("[NETWORK_MONITOR] Interface watcher stream ended unexpectedly");
      co_return;
    }
    const Result<platform::AddressChange>& change = **item;
    if (!change) {
      complain("[NETWORK_MONITOR] Interface watcher error: {}", change.error());
      continue;
    }
    tracker.on_change(*change);
  }
}

// Runs without suspending. One tick may make several requests, for instance for a restored network
// and a changed route; NetworkReconnect folds those that come while a run is active.
void NetworkPoll::tick() {
  NetworkMonitorContext& c = c_;
  const auto now = c.clock.since_boot();
  // Clamped to zero in case the clock reads no later than the previous tick. The cast below cuts
  // to whole seconds, so a gap of 29.9 s counts as 29 and is no wake-up.
  const auto gap = now > previous_tick_ ? now - previous_tick_ : Clock::Duration::zero();
  previous_tick_ = now;
  const auto gap_seconds = duration_cast<seconds>(gap).count();
  if (initialised_ && gap_seconds >= k_resume_gap.count()) {
    log::warn(log::target::network_monitor,
              "Network monitor resumed after {}s; checking broker health", gap_seconds);
    emit_network_changed(c.events, c.flag, "resumed",
                         fmt::format("Network monitor resumed after {}s", gap_seconds));
    request(c, "netdev:resumed");
  }

  const auto interfaces = c.source.interfaces();
  const bool has_address = has_usable_address(interfaces);
  const std::set<std::string> vpns = vpn_names(interfaces);
  const std::optional<std::string> current_default = c.source.default_interface();

  // The first tick only records a baseline. Without it, every VPN adapter already present at start
  // would be announced as new.
  if (!initialised_) {
    c.flag.exchange(has_address);
    previous_default_ = current_default;
    previous_vpns_ = vpns;
    initialised_ = true;
    return;
  }

  // Compared with the shared flag rather than with the last poll: if the watcher has already
  // stored the change, neither branch runs.
  if (!c.flag.get() && has_address) {
    c.flag.exchange(true);
    say("[NETWORK_MONITOR][POLL] Network restored (interfaces detected)");
    emit_network_changed(c.events, c.flag, "up", "Network interfaces restored (poll)");
    request(c, "netdev:up");
  } else if (c.flag.get() && !has_address) {
    c.flag.exchange(false);
    say("[NETWORK_MONITOR][POLL] Network lost (no non-loopback interfaces)");
    emit_network_changed(c.events, c.flag, "down", "All network interfaces lost (poll)");
  }

  // A default interface that appears where there was none is not reported here, while one that
  // vanishes is, with "none" as its new name.
  if (previous_default_ && current_default != previous_default_) {
    emit_network_changed(c.events, c.flag, "route_changed",
                         fmt::format("Default interface changed: {} -> {}", *previous_default_,
                                     current_default.value_or("none")));
    // Without a usable address the change is announced but no sweep is requested, as it could
    // reach no broker; the return of an address makes its own request.
    if (has_address) request(c, "netdev:route_changed");
  }

  for (const std::string& name : vpns) {
    if (previous_vpns_.contains(name)) continue;
    emit_network_changed(c.events, c.flag, "vpn_up", "VPN adapter appeared: " + name);
    if (has_address) request(c, "netdev:vpn_up");
  }
  for (const std::string& name : previous_vpns_) {
    if (vpns.contains(name)) continue;
    emit_network_changed(c.events, c.flag, "vpn_down", "VPN adapter removed: " + name);
    if (has_address) request(c, "netdev:vpn_down");
  }

  if (has_address) {
    const auto quiet = duration_cast<seconds>(c.since_last_trigger()).count();
    if (quiet >= k_forced_sweep_quiet.count()) {
      say("[NETWORK_MONITOR][POLL] Forced sweep after {}s of quiet", quiet);
      request(c, "netdev:forced_sweep");
    }
  }

  // Replaced only after all comparisons, which need the state of the previous tick.
  previous_default_ = current_default;
  previous_vpns_ = vpns;
}

boost::asio::awaitable<void> network_poll_task(std::shared_ptr<NetworkMonitorContext> context) {
  // Lives outside the loop because it holds the state that each tick compares against.
  NetworkPoll poll(*context);
  IntervalTimer interval(context->clock, k_poll_interval);
  while (co_await context->shutdown.run_until_cancelled(interval.tick())) poll.tick();
  say("[NETWORK_MONITOR] netdev poll task shutting down");
}

}  // namespace corvane::supervise
