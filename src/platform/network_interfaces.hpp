#pragma once
// The computer's network interfaces: their addresses (getifaddrs), the interface of the
// default IPv4 route (/proc/net/route), and a watcher of address changes over an
// rtnetlink socket. All of them see the calling process's network namespace.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "core/result.hpp"

namespace corvane::platform {

struct NetworkInterface {
  std::string name;
  std::vector<boost::asio::ip::address_v4> ipv4;
  std::vector<boost::asio::ip::address_v6> ipv6;
};

// Errors: getifaddrs' failure text.
Result<std::vector<NetworkInterface>> list_network_interfaces();
// The interface of the default IPv4 route with the lowest metric. Errors: no default
// route, or the route table cannot be read.
Result<std::string> default_route_interface();

struct AddressChange {
  bool appeared = false;  // false: removed
  boost::asio::ip::address address;
};

class AddressWatcher {
 public:
  virtual ~AddressWatcher() = default;
  // The next change; an error item (the watcher goes on); none once the stream ended.
  // Cancellable; one waiter at a time.
  virtual boost::asio::awaitable<std::optional<Result<AddressChange>>> next() = 0;
};

// Errors: the netlink socket's failure text.
Result<std::unique_ptr<AddressWatcher>> watch_address_changes(
    boost::asio::any_io_executor executor);

}  // namespace corvane::platform
