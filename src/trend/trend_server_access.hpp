#pragma once
// How a trend-server command reaches a unit's trend server for one run: the target (base
// URL and development token, from the environment and settings), the bearer the unit
// authentication client mints for it, and a fresh HTTPS client for that run alone.
//
//   auto target = co_await mint_trend_target(call.context, ip);   // "Selected device has
//   if (!target) co_return host::command_error(target.error());    //  no IP address"
//   auto client = build_trend_client(call.context, *target);
//
// Tests manage a `TrendServerSettings` of their own (trust, time-outs, limits); without
// one a run uses the installation's trend-server CA and the standard time-outs.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "host/area_context.hpp"
#include "trend_server/trend_server_client.hpp"
#include "trend_server/trend_server_target.hpp"

namespace corvane::trend {

struct TrendServerSettings {
  trend_server::TrendClientSettings client;
};

// The base URL and the bearer of one run: the unit's session token where the unit's
// authentication applies, else the development token. The address is taken by value:
// the coroutine starts only when awaited, after a caller's temporary would be gone.
boost::asio::awaitable<Result<trend_server::TrendServerTarget>> mint_trend_target(
    host::AreaContext& context, std::string ip_address);

Result<trend_server::TrendServerClient> build_trend_client(
    host::AreaContext& context, const trend_server::TrendServerTarget& target);

}  // namespace corvane::trend
