#pragma once
// The network monitor: two background tasks that follow the computer's interfaces and
// keep NetworkAvailableFlag. The interface watcher reacts to address changes as the
// system reports them; the poll task looks at every interface each 3 s and also sees a
// change of the default interface, VPN adapters coming and going, a wake-up after
// sleep (a gap of 30 s or more on the boot clock, which runs on through suspend) and
// 600 s without any reconnect. Each change is announced as `network_changed` and, where
// it calls for one, a network reconnect is requested.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/cancellation.hpp"
#include "core/clock.hpp"
#include "host/events.hpp"
#include "platform/network_interfaces.hpp"
#include "supervise/network_reconnect.hpp"

namespace corvane::supervise {

// True at start; written only by the monitor's tasks.
class NetworkAvailableFlag {
 public:
  bool get() const { return value_.load(); }
  // Stores `value` and answers the previous one.
  bool exchange(bool value) { return value_.exchange(value); }

 private:
  std::atomic<bool> value_{true};
};

// What the monitor reads of the system; the Linux functions by default.
struct NetworkSource {
  std::function<std::vector<platform::NetworkInterface>()> interfaces;
  std::function<std::optional<std::string>()> default_interface;
  std::function<Result<std::unique_ptr<platform::AddressWatcher>>()> watch;
};
NetworkSource system_network_source(boost::asio::any_io_executor executor);

bool is_vpn_interface(const std::string& name);
bool is_loopback(const boost::asio::ip::address& address);

struct NetworkMonitorContext {
  Clock& clock;
  host::Events& events;
  NetworkAvailableFlag& flag;
  // request_network_reconnect with the monitor's handler; returns once decided.
  std::function<void(std::string reason)> request_reconnect;
  // The time since the last accepted reconnect (for the forced sweep).
  std::function<Clock::Duration()> since_last_trigger;
  NetworkSource source;
  CancellationToken shutdown;
};

// The poll task's state between ticks and one tick of it.
class NetworkPoll {
 public:
  explicit NetworkPoll(NetworkMonitorContext& context)
      : c_(context), previous_tick_(context.clock.since_boot()) {}
  void tick();

 private:
  NetworkMonitorContext& c_;
  std::optional<std::string> previous_default_;
  std::set<std::string> previous_vpns_;
  bool initialised_ = false;
  Clock::Duration previous_tick_;
};

// The watcher's handling of one address change, with its known addresses.
class AddressTracker {
 public:
  explicit AddressTracker(NetworkMonitorContext& context) : c_(context) {}
  void on_change(const platform::AddressChange& change);

 private:
  NetworkMonitorContext& c_;
  std::set<std::string> known_addresses_;
};

// {"detail","networkAvailable","status"} as JSON text, emitted as `network_changed`.
void emit_network_changed(host::Events& events, const NetworkAvailableFlag& flag,
                          std::string_view status, std::string_view detail);

boost::asio::awaitable<void> interface_watch_task(std::shared_ptr<NetworkMonitorContext> context);
boost::asio::awaitable<void> network_poll_task(std::shared_ptr<NetworkMonitorContext> context);

}  // namespace corvane::supervise
