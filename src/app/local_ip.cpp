/*
 * Finds the local IPv4 address by connecting a UDP socket and asking the system which address it
 * gave that socket. The target is resolved, its addresses are tried in turn, and the socket's own
 * name is read back as text. A failing step reports its reason and leaves the answer at "unknown".
 */
#include "app/local_ip.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/dial_guard.hpp"
#include "core/result.hpp"
#include "platform/os_error.hpp"

namespace corvane::app {
namespace {

constexpr const char* k_unknown = "unknown";
// TEST-NET-1: outside every local network, so its route is the default route.
constexpr const char* k_default_target = "192.0.2.1";
constexpr const char* k_port = "80";

void report(const std::string& line) { std::fprintf(stderr, "[LOCAL_IP] %s\n", line.c_str()); }

struct AddressListFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// The addresses of `host` at port 80: a literal as it is, a name looked up.
Result<AddressList> resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // The port is given as a number, so no service name is looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  // The first pass takes literals only and sends no query; EAI_NONAME from it means that `host` is
  // a name, and only then is the flag cleared for a real lookup.
  hints.ai_flags |= AI_NUMERICHOST;
  int failed = ::getaddrinfo(host.c_str(), k_port, &hints, &list);
  if (failed == EAI_NONAME) {
    // Not a literal: a name, which in test runs only a loopback name may be.
    if (dial_guard().test_mode()) {
      if (auto allowed = dial_guard().check(host); !allowed) return Err(allowed.error());
    }
    hints.ai_flags &= ~AI_NUMERICHOST;
    failed = ::getaddrinfo(host.c_str(), k_port, &hints, &list);
  }
  if (failed != 0) {
    // For EAI_SYSTEM the reason is in errno, so it must be read before another call changes it.
    return Err(failed == EAI_SYSTEM ? platform::os_error_text(errno)
                                    : std::string(::gai_strerror(failed)));
  }
  return AddressList(list);
}

std::string address_text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

// Connects `fd` to the first address that takes it; the last failure's text otherwise.
Status connect_to_first(int fd, const addrinfo* list) {
  std::string last_error = "no address";
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    // An IPv6 entry fails here on the IPv4 socket and the loop goes on, so an IPv4 address later
    // in the list still wins.
    if (::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0) return {};
    last_error = platform::os_error_text(errno);
  }
  return Err(std::move(last_error));
}

}  // namespace

std::string get_local_ip(const std::optional<std::string>& target_ip) {
  const std::string target = target_ip.value_or(k_default_target);
  const std::string peer = target + ":" + k_port;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // The short circuit keeps bind() away from a failed socket(); errno then belongs to whichever of
  // the two failed, and it is reported before close() can overwrite it.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    report("bind failed: " + platform::os_error_text(errno));
    if (fd >= 0) ::close(fd);
    return k_unknown;
  }
  // From here on there is no early return, so the one close() at the end covers every outcome.
  std::string answer = k_unknown;
  auto addresses = resolve(target);
  const Status connected =
      addresses ? connect_to_first(fd, addresses->get()) : Err(addresses.error());
  if (!connected) {
    report("connect(" + peer + ") failed: " + connected.error());
  } else {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Only after the connect does this give a concrete address; before it, the socket is still
    // bound to the wildcard.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      report("local_addr() failed: " + platform::os_error_text(errno));
    } else {
      answer = address_text(local);
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace corvane::app
