#pragma once
// The loopback bridge's admission rules, apart from the server so that each can be
// checked alone: who may connect (loopback peers only), from which page origin, with
// which token.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace corvane::app::bridge {

// 32 random bytes as 64 lower-case hex digits.
std::string make_token();

// Constant-time comparison, so that timing tells nothing about the token.
bool token_matches(std::string_view given, std::string_view expected);

// 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool is_loopback(const boost::asio::ip::address& address);

// The Host header names this server ("127.0.0.1:<port>" or "localhost:<port>"); a
// page on any other name reached us through a rebound DNS name.
bool is_own_host(std::string_view host, unsigned short port);

// An Origin header is either absent (non-browser clients) or this server's own.
bool is_own_origin(std::optional<std::string_view> origin, unsigned short port);

// The token of a request: "Authorization: Bearer <token>", else the "token" query
// parameter.
std::optional<std::string> request_token(std::string_view authorization,
                                         const std::map<std::string, std::string>& query);

// Splits "/path?a=1&b=2" into the path and its percent-decoded parameters.
struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};
std::optional<Target> parse_target(std::string_view target);

// Window labels are letters, digits and "-", "/", ":", "_", at most 128 bytes.
bool is_valid_label(std::string_view label);

}  // namespace corvane::app::bridge
