// The capability probe: a short-lived connection of its own that waits at most 3 s for
// the agent's retained capabilities message.
#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "auth/auth_client.hpp"
#include "core/uuid.hpp"

namespace corvane::auth {

using namespace boost::asio::experimental::awaitable_operators;

namespace {
constexpr std::string_view k_capabilities_topic = "user/manage/capabilities";
constexpr std::chrono::seconds k_probe_limit{3};
}  // namespace

asio::awaitable<std::optional<AuthCapabilities>> AuthClient::probe_auth_capabilities(
    const std::string& ip) {
  if (!enabled()) co_return std::nullopt;
  // Unique per probe: two probes of one unit must not take each other's connection.
  auto client_id = fmt::format("corvane-auth-cap-{}-{}", store().get_or_create_korbethimal_uuid(),
                               new_uuid_v4());
  auto options = settings_.build_options(client_id, ip, settings_.port);
  if (!options) co_return std::nullopt;
  auto [client, loop] = mqtt::make_client(settings_.executor, std::move(*options), 8);
  auto& clock = *settings_.clock;
  auto deadline = clock.now() + k_probe_limit;
  std::optional<AuthCapabilities> outcome;
  bool subscribed = false;
  for (;;) {
    auto next = co_await (loop.poll() || clock.sleep_until(deadline));
    if (next.index() == 1) break;
    auto& event = std::get<0>(next);
    if (!event) break;
    if (event->incoming<mqtt::ConnAck>()) {
      if (!co_await client.subscribe(std::string(k_capabilities_topic), mqtt::QoS::at_least_once))
        break;
      subscribed = true;
    } else if (const auto* publish = event->incoming<mqtt::Publish>()) {
      if (subscribed && publish->topic == k_capabilities_topic) {
        outcome = parse_capabilities(publish->payload);
        break;
      }
    }
  }
  (void)client.try_disconnect();
  // Let the loop write the DISCONNECT before it closes the socket.
  (void)co_await (loop.poll() || clock.sleep_until(clock.now() + std::chrono::milliseconds(200)));
  co_return outcome;
}

}  // namespace corvane::auth
