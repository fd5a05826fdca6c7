/*
 * Decides whether an address or host text may be dialled. Host text is trimmed and tried as a
 * literal, which goes on to the address check; other text is judged by name, without resolving it.
 * Declared addresses are stored in the same unmapped form in which they are later looked up. The
 * mutex is not recursive, so methods must not call one another while holding it.
 */
#include "core/dial_guard.hpp"

#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "core/logging.hpp"

namespace corvane {

namespace ip = boost::asio::ip;

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An IPv4 address written as IPv6 (::ffff:a.b.c.d) dials the IPv4 host: judge it as one.
ip::address unmapped(const ip::address& address) {
  // The is_v6() test comes first because to_v6() throws on an IPv4 address.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

bool parse_literal(std::string_view host, ip::address& out) {
  // The size test keeps a lone "[" or "]" from reaching substr() with a length below zero. "[::1]"
  // is parsed as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  out = ip::make_address(std::string(host), ec);
  return !ec;
}

}  // namespace

DialGuard::DialGuard(bool test_mode) : test_mode_(test_mode) {}

void DialGuard::load_environment() {
  const char* run = std::getenv("CORVANE_TEST_RUN");
  if (run != nullptr && std::string_view(run) == "1") set_test_mode(true);
  if (const char* allow = std::getenv("CORVANE_DIAL_ALLOW")) {
    if (auto added = allow_namespace_addresses(allow); !added) {
      log::warn("app_lib", "CORVANE_DIAL_ALLOW: {}", added.error());
    }
  }
}

Status DialGuard::check(const ip::address& address) const {
  std::lock_guard lock(mutex_);
  if (!test_mode_) return {};
  const auto judged = unmapped(address);
  if (judged.is_loopback() || allowed_.contains(judged)) return {};
  return Err(
      fmt::format("dial refused in test mode: {} is not a loopback address", address.to_string()));
}

Status DialGuard::check(std::string_view host) const {
  host = trim(host);
  if (host.empty()) return Err("dial refused: empty host");
  ip::address address;
  if (parse_literal(host, address)) return check(address);
  if (!test_mode()) return {};
  std::string lowered(host);
  // The cast to unsigned char is needed: tolower() is undefined for negative values other than
  // EOF, which bytes above 0x7f can be.
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered == "localhost" || lowered == "localhost.") return {};
  return Err(fmt::format("dial refused in test mode: {} is not a loopback address", host));
}

void DialGuard::set_test_mode(bool on) {
  std::lock_guard lock(mutex_);
  test_mode_ = on;
}

bool DialGuard::test_mode() const {
  std::lock_guard lock(mutex_);
  return test_mode_;
}

void DialGuard::allow_namespace_address(const ip::address& address) {
  std::lock_guard lock(mutex_);
  allowed_.insert(unmapped(address));
}

void DialGuard::clear_namespace_addresses() {
  std::lock_guard lock(mutex_);
  allowed_.clear();
}

Status DialGuard::allow_namespace_addresses(std::string_view comma_list) {
  Status outcome;
  while (!comma_list.empty()) {
    const auto comma = comma_list.find(',');
    const auto entry = trim(comma_list.substr(0, comma));
    comma_list =
        comma == std::string_view::npos ? std::string_view{} : comma_list.substr(comma + 1);
    if (entry.empty()) continue;
    ip::address address;
    if (parse_literal(entry, address)) {
      allow_namespace_address(address);
    } else if (outcome) {
      outcome = Err(fmt::format("not an IP address: \"{}\"", entry));
    }
  }
  return outcome;
}

DialGuard& dial_guard() {
  // C++ runs this initializer once while other threads wait, so no caller gets the guard before
  // the environment is loaded.
  static DialGuard& guard = *[] {
    auto* made = new DialGuard();  // never destroyed: dials may run during exit
    made->load_environment();
    return made;
  }();
  return guard;
}

}  // namespace corvane
