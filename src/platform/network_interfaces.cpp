#include "platform/network_interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/os_error.hpp"

namespace corvane::platform {
namespace {

namespace asio = boost::asio;

class NetlinkWatcher final : public AddressWatcher {
 public:
  NetlinkWatcher(asio::any_io_executor executor, int fd) : descriptor_(executor, fd) {}

  asio::awaitable<std::optional<Result<AddressChange>>> next() override {
    for (;;) {
      if (!pending_.empty()) {
        auto item = std::move(pending_.front());
        pending_.pop_front();
        co_return item;
      }
      std::size_t n = 0;
      try {
        co_await descriptor_.async_wait(asio::posix::descriptor_base::wait_read,
                                        asio::use_awaitable);
        const ssize_t got = ::recv(descriptor_.native_handle(), buffer_, sizeof buffer_, 0);
        if (got < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          if (errno == ENOBUFS) {  // the kernel dropped some: say so, then go on
            co_return Result<AddressChange>(Err(std::string("netlink buffer overrun")));
          }
          co_return Result<AddressChange>(Err(os_error_text(errno)));
        }
        if (got == 0) co_return std::nullopt;
        n = static_cast<std::size_t>(got);
      } catch (const boost::system::system_error& error) {
        if (error.code() == asio::error::operation_aborted) throw;
        co_return std::nullopt;
      }
      decode(n);
    }
  }

 private:
  void decode(std::size_t size) {
    int left = static_cast<int>(size);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer_); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type != RTM_NEWADDR && header->nlmsg_type != RTM_DELADDR) continue;
      auto* message = static_cast<ifaddrmsg*>(NLMSG_DATA(header));
      int attributes = static_cast<int>(IFA_PAYLOAD(header));
      std::optional<asio::ip::address> local;
      std::optional<asio::ip::address> address;
      for (auto* a = IFA_RTA(message); RTA_OK(a, attributes); a = RTA_NEXT(a, attributes)) {
        if (a->rta_type != IFA_ADDRESS && a->rta_type != IFA_LOCAL) continue;
        std::optional<asio::ip::address> value;
        if (message->ifa_family == AF_INET && RTA_PAYLOAD(a) == 4) {
          asio::ip::address_v4::bytes_type bytes;
          std::memcpy(bytes.data(), RTA_DATA(a), 4);
          value = asio::ip::address_v4(bytes);
        } else if (message->ifa_family == AF_INET6 && RTA_PAYLOAD(a) == 16) {
          asio::ip::address_v6::bytes_type bytes;
          std::memcpy(bytes.data(), RTA_DATA(a), 16);
          value = asio::ip::address_v6(bytes);
        }
        if (a->rta_type == IFA_LOCAL)
          local = value;
        else
          address = value;
      }
      // IFA_LOCAL is the interface's own address on point-to-point links.
      const auto chosen = local ? local : address;
      if (!chosen) continue;
      pending_.push_back(
          Result<AddressChange>(AddressChange{header->nlmsg_type == RTM_NEWADDR, *chosen}));
    }
  }

  asio::posix::stream_descriptor descriptor_;
  alignas(nlmsghdr) char buffer_[16384];
  std::deque<std::optional<Result<AddressChange>>> pending_;
};

}  // namespace

Result<std::vector<NetworkInterface>> list_network_interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Err(os_error_text(errno));
  std::map<std::string, NetworkInterface> by_name;
  std::vector<std::string> order;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    auto [it, added] = by_name.try_emplace(entry->ifa_name);
    if (added) {
      it->second.name = entry->ifa_name;
      order.push_back(entry->ifa_name);
    }
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      it->second.ipv4.push_back(asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, 16);
      it->second.ipv6.push_back(asio::ip::address_v6(bytes, in6->sin6_scope_id));
    }
  }
  ::freeifaddrs(list);
  std::vector<NetworkInterface> interfaces;
  for (const std::string& name : order) interfaces.push_back(std::move(by_name[name]));
  return interfaces;
}

Result<std::string> default_route_interface() {
  std::ifstream routes("/proc/net/route");
  if (!routes) return Err(std::string("cannot read the route table"));
  std::string line;
  std::getline(routes, line);  // the header
  std::optional<std::string> best;
  unsigned long best_metric = std::numeric_limits<unsigned long>::max();
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask))
      continue;
    if (destination != "00000000" || mask != "00000000") continue;
    const unsigned long up = std::stoul(flags, nullptr, 16) & 0x1;  // RTF_UP
    if (!up) continue;
    const unsigned long value = std::stoul(metric);
    if (!best || value < best_metric) {
      best = name;
      best_metric = value;
    }
  }
  if (!best) return Err(std::string("no default route"));
  return *best;
}

Result<std::unique_ptr<AddressWatcher>> watch_address_changes(asio::any_io_executor executor) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return Err(os_error_text(errno));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    const std::string text = os_error_text(errno);
    ::close(fd);
    return Err(text);
  }
  return std::unique_ptr<AddressWatcher>(std::make_unique<NetlinkWatcher>(executor, fd));
}

}  // namespace corvane::platform
