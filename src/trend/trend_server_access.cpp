/*
 * Turns a unit's address into the target and the HTTPS client of one trend-server run.
 * `mint_trend_target` comes first and its result feeds `build_trend_client`. Both look up their
 * optional helpers in the context's state at each call and fall back to defaults when these are
 * absent.
 */
#include "trend/trend_server_access.hpp"

#include "auth/auth_client.hpp"

namespace corvane::trend {

boost::asio::awaitable<Result<trend_server::TrendServerTarget>> mint_trend_target(
    host::AreaContext& context, std::string ip_address) {
  auto target = trend_server::trend_server_base_url(ip_address);
  if (!target) co_return Err(std::move(target).error());
  auto auth = context.state().find<auth::AuthClient>();
  if (!auth) co_return std::move(*target);  // no unit authentication in this run
  auth::TrendTarget resolved{target->base_url, target->dev_token};
  auto minting = auth->mint_trend_bearer(ip_address, std::move(resolved));
  auto minted = co_await std::move(minting);
  // The minted bearer travels in the `dev_token` field, so `build_trend_client` handles it just
  // like a development token.
  co_return trend_server::TrendServerTarget{std::move(minted.base_url), std::move(minted.token)};
}

Result<trend_server::TrendServerClient> build_trend_client(
    host::AreaContext& context, const trend_server::TrendServerTarget& target) {
  if (auto settings = context.state().find<TrendServerSettings>()) {
    return trend_server::build_trend_https_client(target.base_url, target.dev_token,
                                                  settings->client);
  }
  return trend_server::build_trend_https_client(target.base_url, target.dev_token);
}

}  // namespace corvane::trend
