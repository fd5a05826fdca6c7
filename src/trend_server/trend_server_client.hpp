#pragma once
// The client of one unit's trend server: its base URL and an HTTPS engine whose every
// request carries the unit's bearer and the client's time-outs. A command builds one for
// its run, shares it among all its requests (they share its connections) and drops it at
// the end; clients are never cached between commands.
//
//   auto client = build_trend_https_client(target.base_url, target.token);
//   if (!client) return Err(client.error());   // "Invalid bearer token header: ..."
//   auto plan = co_await fetch_sync_plan(*client, start, end, topics, false);
//
// Trust: the system's public roots plus the trend-server CA of the installation's
// secured items when it has one. Verification of the chain and of the host is always on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "trend_server/trend_server_http.hpp"

namespace corvane::trend_server {

// Bounds on what a server's answer may make the console hold in memory: answers are read
// whole, and a unit that sends without end must not exhaust it. A body beyond its bound
// ends the request with the cause "response body from {url} exceeds {bound} bytes", inside
// the request's usual text ("Failed to parse trend-server response: {}" for a record,
// "Failed to read trend-server download body for {} on attempt {}/{}: {}" for a chunk),
// and is not retried.
struct TrendServerLimits {
  std::uint64_t max_json_bytes = std::uint64_t{128} << 20;
  std::uint64_t max_file_bytes = std::uint64_t{64} << 20;  // one chunk or day file
};

// What a client is built with besides the URL and the bearer.
struct TrendClientSettings {
  std::optional<std::string> ca_pem;  // none or empty: the public roots alone
  HttpTimeouts timeouts;              // 10 s to connect, 120 s of silence
  TrendServerLimits limits;
  Clock* clock = &default_clock();  // the pauses between download attempts
};

struct TrendServerClient {
  std::string base_url;  // without trailing "/"
  std::shared_ptr<HttpEngine> transport;
  TrendServerLimits limits;
  Clock* clock = &default_clock();
};

// The installation's trend-server CA (PEM), opened once per process; none when the
// installation has no secured items or the item is absent, empty or unreadable.
const std::optional<std::string>& installation_trend_server_ca();

// The settings of a normal run: the installation's CA and the standard time-outs.
TrendClientSettings default_trend_client_settings();

// The header value "Bearer <token>" for the trimmed token, none for a blank token, or
// the error for a token with a control byte (tab allowed).
Result<std::optional<std::string>> bearer_header_value(std::string_view token);

// Synchronous; contacts nobody. Errors: "Invalid bearer token header: {}", "Failed to
// parse embedded trend-server CA: {}", "Failed to build trend-server HTTPS client: {}".
Result<TrendServerClient> build_trend_https_client(std::string_view base_url,
                                                   std::string_view bearer_token,
                                                   const TrendClientSettings& settings);
Result<TrendServerClient> build_trend_https_client(std::string_view base_url,
                                                   std::string_view bearer_token);

}  // namespace corvane::trend_server
