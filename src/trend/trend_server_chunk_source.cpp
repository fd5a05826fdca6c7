/*
 * Gives the trend export a chunk source that talks to one unit's trend server. The opener resolves
 * the address, obtains a bearer, builds a client and moves it into a source, which then uses it
 * for the sync plan and all downloads.
 */
#include "trend/trend_server_chunk_source.hpp"

#include <memory>
#include <utility>

#include "auth/auth_client.hpp"
#include "trend_server/trend_server_client.hpp"
#include "trend_server/trend_server_requests.hpp"
#include "trend_server/trend_server_target.hpp"

namespace corvane::trend {

namespace asio = boost::asio;

namespace {

class TrendServerChunkSource final : public TrendChunkSource {
 public:
  explicit TrendServerChunkSource(trend_server::TrendServerClient client) : client_(std::move(client)) {}

  // Both coroutines reach `client_` through the object, so the source must stay alive until an
  // awaited call has finished.
  asio::awaitable<Result<std::vector<records::SyncChunk>>> sync_plan(
      std::optional<std::int64_t> start_ms, std::optional<std::int64_t> end_ms,
      std::vector<std::string> topics) override {
    // The final false asks for a plan without hashes; of the plan, only the chunk list is passed
    // on.
    auto fetching = trend_server::fetch_sync_plan(client_, start_ms, end_ms, topics, false);
    auto plan = co_await std::move(fetching);
    if (!plan) co_return Err(plan.error());
    co_return std::move(plan->chunks);
  }

  asio::awaitable<Result<std::vector<std::uint8_t>>> download(std::string relative_path) override {
    auto downloading = trend_server::download_trend_chunk(client_, relative_path);
    auto bytes = co_await std::move(downloading);
    co_return bytes;
  }

 private:
  trend_server::TrendServerClient client_;
};

asio::awaitable<Result<std::shared_ptr<TrendChunkSource>>> open_trend_server(
    host::AreaContext& context, std::string ip) {
  auto target = trend_server::trend_server_base_url(ip);
  if (!target) co_return Err(target.error());
  auth::TrendTarget bearer{target->base_url, target->dev_token};
  // `bearer` starts out with the development token and is replaced only when an authentication
  // client is present.
  if (auto auth = context.state().find<auth::AuthClient>()) {
    auto minting = auth->mint_trend_bearer(ip, bearer);
    bearer = co_await std::move(minting);
  }
  auto client = trend_server::build_trend_https_client(bearer.base_url, bearer.token);
  if (!client) co_return Err(client.error());
  co_return std::shared_ptr<TrendChunkSource>(
      std::make_shared<TrendServerChunkSource>(std::move(*client)));
}

}  // namespace

// The lambda only starts the coroutine; failures to resolve the address or build the client arrive
// through the awaited result.
TrendChunkSourceOpener trend_server_opener(host::AreaContext& context) {
  // The device id takes no part in addressing: the unit is reached by its address.
  return
      [&context](std::string, std::string ip) { return open_trend_server(context, std::move(ip)); };
}

}  // namespace corvane::trend
