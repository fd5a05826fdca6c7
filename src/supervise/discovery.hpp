#pragma once
// Unit discovery by mDNS: a scan browses "_corvane._tcp.local." for 10 seconds on a
// thread of its own and reports each resolved unit once as `corvane_device_found`, then
// ends with `corvane_discovery_done`. A stop, or a new start, ends the running scan
// silently. CORVANE_DISCOVERY_MOCK ("ip:host:serial[:model[:version]]", comma
// separated) adds mock units, reported at the start of every scan.
//
// What a unit advertises is checked before it is shown: the address must be a plain
// unicast IPv4 address, and names and properties must be printable and bounded.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "host/events.hpp"
#include "host/value.hpp"
#include "supervise/mdns_browser.hpp"

namespace corvane::supervise {

inline constexpr std::string_view k_corvane_service = "_corvane._tcp.local.";
inline constexpr std::string_view k_discovery_poisoned = "discovery state poisoned";
// The start of the error of a scan that could not run; the cause follows.
inline constexpr std::string_view k_scan_not_run = "The network scan could not run: ";

struct DiscoveredUnit {
  std::string name;
  std::string hostname;
  std::string fqdn;
  std::string ip;
  std::uint16_t port = 0;
  std::optional<std::string> serial;
  std::optional<std::string> model;
  std::optional<std::string> version;
};

// {name, hostname, fqdn, ip, port, serial, model, version} in that order.
host::Value discovered_unit_value(const DiscoveredUnit& unit);
// None without a usable IPv4 address or with a host name that fails the checks.
std::optional<DiscoveredUnit> build_discovered_unit(const ResolvedService& service);
// None with fewer than three fields.
std::optional<DiscoveredUnit> parse_mock_unit(std::string_view entry);

struct DiscoveryOptions {
  MdnsBrowserOptions browser;
  std::chrono::milliseconds scan_length{10'000};
  // The mock list; empty function: CORVANE_DISCOVERY_MOCK.
  std::function<std::optional<std::string>()> mock_units;
};

class DeviceDiscovery {
 public:
  DeviceDiscovery(host::Events& events, DiscoveryOptions options = {});
  // Stops the scan and waits for its thread.
  ~DeviceDiscovery();
  DeviceDiscovery(const DeviceDiscovery&) = delete;
  DeviceDiscovery& operator=(const DeviceDiscovery&) = delete;

  // start_device_discovery / stop_device_discovery; they never wait for a scan. A start
  // whose scan cannot run (no mDNS, no browse, no thread) reports the mock units and
  // `corvane_discovery_done` as usual and fails with k_scan_not_run and the cause.
  Status start_mdns_browse();
  Status stop_mdns_browse();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace corvane::supervise
