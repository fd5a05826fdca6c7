#include "connect/user_role.hpp"

#include "records/record.hpp"
#include "sessions/login_record.hpp"
#include "sessions/session_topics.hpp"
#include "sessions/value_queries.hpp"

namespace corvane::connect {
namespace {

using boost::asio::awaitable;

constexpr auto k_live_pulse = std::chrono::seconds(10);
constexpr auto k_login_wait = std::chrono::milliseconds(200);

std::optional<std::int32_t> role_in(const std::optional<std::string>& login_record,
                                    const std::string& username) {
  if (!login_record) return std::nullopt;
  auto parsed = records::parse_value(*login_record);
  if (!parsed) return std::nullopt;
  return sessions::login_role_from_json(username, *parsed);
}

}  // namespace

awaitable<Result<std::optional<std::int32_t>>> get_user_role(ConnectServices& services,
                                                             std::string device_id,
                                                             std::string username) {
  sessions::MqttSessions& sessions = *services.sessions;
  const std::string login_topic(sessions::k_topic_login);
  const sessions::TopicKey own{device_id, login_topic};
  if (auto role = role_in(sessions.values().cached_value(own), username)) co_return role;
  auto borrowed = co_await sessions::resolve_device_context(sessions, device_id, login_topic);
  if (auto role = role_in(borrowed, username)) co_return role;

  const auto device = co_await find_saved_device(services, device_id);
  if (!device) co_return Err(std::string("Device not found"));
  if (records::uses_corvane_auth(device->auth_mode)) {
    std::optional<auth::RoleRank> rank;
    if (services.auth) rank = services.auth->session_role(device->ip_address);
    co_return static_cast<std::int32_t>(rank.value_or(auth::k_default_role_rank));
  }
  // A legacy unit: only a session whose unit answered a pulse within the last 10 s is
  // asked, whether or not the unit sends values.
  Clock& clock = sessions.clock();
  const auto pulse = sessions.connections().pulse_last_seen.get(device_id);
  const bool live = pulse && std::chrono::duration_cast<std::chrono::seconds>(
                                 clock.now() - *pulse) <= k_live_pulse;
  if (!live) co_return std::optional<std::int32_t>{};
  const auto clients = sessions.connections().clients_by_broker.get(device->ip_address);
  if (!clients || clients->empty() || !clients->front()) co_return std::optional<std::int32_t>{};
  // The record is not cached: only a fresh subscribe brings the unit's retained copy again,
  // also while the session's own subscription of the topic stands.
  (void)co_await clients->front()->refresh(login_topic);
  co_await clock.sleep_for(k_login_wait);
  co_return role_in(sessions.values().cached_value(own), username);
}

}  // namespace corvane::connect
