#pragma once
// DialGuard: the one check every outgoing connection passes before it dials. In a test
// run it refuses every address but loopback (127.0.0.0/8, ::1) and the addresses a test
// declared for a network namespace it created, so no test reaches a real unit or
// network by accident. Outside test runs it allows everything.
//
// Test mode is on when CORVANE_TEST_RUN=1 (ctest sets it for every test) or when set
// with set_test_mode(). CORVANE_DIAL_ALLOW holds extra allowed addresses, comma
// separated. A refusal is an error with a readable text; callers fail the connection
// with it.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "core/result.hpp"

namespace corvane {

class DialGuard {
 public:
  // A guard with no declared addresses; `test_mode` as given.
  explicit DialGuard(bool test_mode = false);
  // Turns test mode on when CORVANE_TEST_RUN=1 and adds the CORVANE_DIAL_ALLOW
  // addresses (a bad entry is logged and skipped).
  void load_environment();

  // Err("dial refused in test mode: <address> is not a loopback address") when refused.
  Status check(const boost::asio::ip::address& address) const;
  // A host as written in a setting: an IPv4 or IPv6 literal (brackets allowed) or a
  // name. In test mode only "localhost" passes as a name; check the resolved
  // addresses too. An empty host is always refused.
  Status check(std::string_view host) const;

  void set_test_mode(bool on);
  bool test_mode() const;
  void allow_namespace_address(const boost::asio::ip::address& address);
  void clear_namespace_addresses();
  // Adds each address of a comma-separated list; a bad entry is skipped and the
  // first one is named in the Err.
  Status allow_namespace_addresses(std::string_view comma_list);

 private:
  mutable std::mutex mutex_;
  bool test_mode_;
  std::set<boost::asio::ip::address> allowed_;
};

// The process-wide guard, set up from the environment on first use. Any thread.
DialGuard& dial_guard();

}  // namespace corvane
