#include "app/local_ip.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/os_error.hpp"

namespace corvane::app {
namespace {

constexpr const char* k_unknown = "unknown";

std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

void report(const std::string& line) { std::fprintf(stderr, "[LOCAL_IP] %s\n", line.c_str()); }

}  // namespace

std::optional<std::string> default_route_interface(std::string_view route_table) {
  std::istringstream lines{std::string(route_table)};
  std::string line;
  std::getline(lines, line);  // header
  std::optional<std::string> best;
  unsigned long best_metric = std::numeric_limits<unsigned long>::max();
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask))
      continue;
    const unsigned long flag_bits = std::stoul(flags, nullptr, 16);
    const bool up = (flag_bits & 0x1) != 0;
    if (destination != "00000000" || mask != "00000000" || !up) continue;
    const unsigned long m = std::stoul(metric);
    if (!best || m < best_metric) {
      best = iface;
      best_metric = m;
    }
  }
  return best;
}

std::string local_ip_towards(std::string_view target) {
  const std::string with_port = std::string(target) + ":80";
  sockaddr_storage remote{};
  socklen_t remote_length = 0;
  const std::string host(target);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&remote);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&remote);
  int family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(80);
    remote_length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(80);
    remote_length = sizeof(sockaddr_in6);
  }
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    report("bind failed: " + platform::os_error_text(errno));
    return k_unknown;
  }
  std::string answer = k_unknown;
  if (remote_length == 0) {
    report("connect(" + with_port + ") failed: invalid socket address syntax");
  } else if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), remote_length) != 0) {
    report("connect(" + with_port + ") failed: " + platform::os_error_text(errno));
  } else {
    sockaddr_storage local{};
    socklen_t local_length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
      report("local_addr() failed: " + platform::os_error_text(errno));
    } else {
      answer = address_text(reinterpret_cast<const sockaddr*>(&local));
    }
  }
  ::close(fd);
  return answer;
}

std::string get_local_ip(const std::optional<std::string>& target_ip) {
  if (target_ip) return local_ip_towards(*target_ip);
  std::ifstream routes("/proc/net/route");
  std::stringstream text;
  text << routes.rdbuf();
  const auto iface = default_route_interface(text.str());
  if (!iface) {
    report("no default route");
    return k_unknown;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    report("getifaddrs failed: " + platform::os_error_text(errno));
    return k_unknown;
  }
  std::string answer = k_unknown;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && *iface == entry->ifa_name) {
      answer = address_text(entry->ifa_addr);
      break;
    }
  }
  ::freeifaddrs(list);
  if (answer == k_unknown) report("no IPv4 address on " + *iface);
  return answer;
}

}  // namespace corvane::app
