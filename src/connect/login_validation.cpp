/*
 * Decides whether a user name and password fit a unit's login record, by two routes. The cached
 * route only reads what a session has stored and decrypts the recorded password itself. The live
 * route builds its own client, lets run_check connect, subscribe and collect the record and the
 * MAC text, and leaves the verdict to check_login_record. All waiting on that connection goes
 * through next_event, which puts a deadline on each poll. console_login_checks wraps both routes
 * in callables that hold the services weakly.
 */
#include "connect/login_validation.hpp"

#include <cstdio>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "core/crypto/secure_bytes.hpp"
#include "core/uuid.hpp"
#include "records/record.hpp"
#include "sessions/broker_options.hpp"
#include "sessions/login_record.hpp"
#include "sessions/session_topics.hpp"

namespace corvane::connect {
namespace {

using boost::asio::awaitable;
using Polled = Result<mqtt::Event, mqtt::ConnectionError>;

constexpr std::uint16_t k_broker_port = 8883;
constexpr auto k_connect_time = std::chrono::seconds(3);
constexpr auto k_collect_time = std::chrono::seconds(5);
constexpr auto k_close_time = std::chrono::milliseconds(500);

// The CONNACK return codes of MQTT 3.1.1. The names reach the log lines only; the caller of the
// live check gets the same refusal for each code.
std::string_view refusal_name(std::uint8_t code) {
  switch (code) {
    case 1: return "RefusedProtocolVersion";
    case 2: return "BadClientId";
    case 3: return "ServiceUnavailable";
    case 4: return "BadUserNamePassword";
    case 5: return "NotAuthorized";
    default: return "Refused";
  }
}

// The next event of the connection, or none once `deadline` has come.
awaitable<std::optional<Polled>> next_event(mqtt::EventLoop& loop, Clock& clock,
                                            Clock::TimePoint deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The operator ends with whichever side finishes first and cancels the other, so a poll still
  // pending at the deadline is given up. Index 0 is the poll, index 1 the clock.
  auto outcome = co_await (loop.poll() || clock.sleep_until(deadline));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

Result<mqtt::MqttOptions> options_for(sessions::MqttSessions& sessions,
                                      const std::string& client_id, const std::string& ip) {
  // A hook that is set replaces the process's broker material entirely; both get the same client
  // id, address and port.
  if (const auto& build = sessions.hooks().build_options) {
    return build(client_id, ip, k_broker_port);
  }
  return sessions::process_broker_material().build_mqtt_options(client_id, ip, k_broker_port);
}

// The record and MAC text a run has collected, and the check once both are there.
struct Collected {
  std::optional<nlohmann::json> login;
  std::optional<std::string> mac;

  // Keeps the latest usable value of each topic, whichever arrives first. A payload that does not
  // parse leaves the earlier value in place, and other topics are ignored.
  void take(const mqtt::Publish& publish) {
    if (publish.topic == sessions::k_topic_login) {
      auto parsed = records::parse_value(publish.payload);
      if (parsed) login = std::move(*parsed);
    } else if (publish.topic == sessions::k_topic_ip) {
      if (auto text = sessions::mac_from_payload(publish.payload)) mac = std::move(*text);
    }
  }
};

// Both members of `collected` must be filled: they are dereferenced without a test. run_check
// calls this only once it has seen both.
bool check_collected(const Collected& collected, const std::string& username,
                     const std::string& password) {
  using Outcome = sessions::LoginCheckOutcome;
  switch (sessions::check_login_record(*collected.login, username, password, *collected.mac)) {
    case Outcome::valid: std::printf("[VALIDATE] Validation successful\n"); return true;
    case Outcome::user_not_found: std::printf("[VALIDATE] Username not found\n"); return false;
    case Outcome::invalid_credentials:
      std::printf("[VALIDATE] Invalid credentials\n");
      return false;
    case Outcome::invalid_payload_format:
      // The other faults of the entry fail without a line.
      if (sessions::login_entry_lacks_password(*collected.login, username)) {
        std::printf("[VALIDATE] No password object found\n");
      }
      return false;
  }
  // Each case above returns, so this is reached only by a value outside the listed outcomes, which
  // counts as a failed login.
  return false;
}

// Connect, subscribe, collect and check; true when the login passed.
awaitable<bool> run_check(mqtt::MqttClient& client, mqtt::EventLoop& loop, Clock& clock,
                          const std::string& ip, const std::string& username,
                          const std::string& password) {
  const auto connect_by = clock.now() + k_connect_time;
  // Events other than a CONNACK are passed over and do not extend the deadline, which was fixed
  // before the loop: an accepting CONNACK after 2.9 s is in time, however many events came before
  // it.
  for (;;) {
    auto event = co_await next_event(loop, clock, connect_by);
    if (!event) {
      std::printf("[VALIDATE] Connection timeout\n");
      co_return false;
    }
    // Two layers are unwrapped here: an empty optional was the deadline, handled above, while a
    // filled one may still hold a connection error instead of an event.
    if (!*event) {
      const mqtt::ConnectionError& error = event->error();
      // A broker's refusal can show up in two forms: as a connection error carrying a return code,
      // here, or as a CONNACK event with a code other than 0, below. Both are logged alike.
      if (error.return_code) {
        std::printf("[VALIDATE] Connection rejected: %s\n",
                    std::string(refusal_name(*error.return_code)).c_str());
      } else {
        std::printf("[VALIDATE] Connection error: %s\n", error.text.c_str());
      }
      co_return false;
    }
    if (const auto* ack = (*event)->incoming<mqtt::ConnAck>()) {
      if (ack->code == 0) break;
      std::printf("[VALIDATE] Connection rejected: %s\n",
                  std::string(refusal_name(ack->code)).c_str());
      co_return false;
    }
  }
  // Reached only after an accepting CONNACK. Nothing is awaited here; whatever the subscriptions
  // bring is read by the collecting loop below.
  for (std::string_view topic : {sessions::k_topic_login, sessions::k_topic_ip}) {
    if (auto queued = client.try_subscribe(std::string(topic), mqtt::QoS::at_most_once); !queued) {
      std::printf("[VALIDATE] Failed to subscribe to %s: %s\n", std::string(topic).c_str(),
                  queued.error().c_str());
      co_return false;
    }
  }
  Collected collected;
  // A fresh 5 s, whatever the connecting took. Messages do not prolong it: a unit that keeps
  // sending its login record but no usable MAC text still ends in the timeout, logged as MAC:false
  // Login:true.
  const auto collect_by = clock.now() + k_collect_time;
  for (;;) {
    auto event = co_await next_event(loop, clock, collect_by);
    if (!event) {
      std::printf("[VALIDATE] %s - timeout (MAC:%s Login:%s)\n", ip.c_str(),
                  collected.mac ? "true" : "false", collected.login ? "true" : "false");
      co_return false;
    }
    if (!*event) {
      std::printf("[VALIDATE] %s - error: %s\n", ip.c_str(), event->error().text.c_str());
      co_return false;
    }
    const auto* publish = (*event)->incoming<mqtt::Publish>();
    if (publish == nullptr) continue;
    collected.take(*publish);
    // The first complete pair decides. After a failed check no later message is waited for.
    if (collected.login && collected.mac) co_return check_collected(collected, username, password);
  }
}

}  // namespace

CachedLogin validate_cached_credentials(sessions::MqttSessions& sessions,
                                        groups::GroupsService& groups, const std::string& ip,
                                        const std::string& username, const std::string& password) {
  // Cached values count only while the address has an entry among the broker clients; without one
  // they may be left over from an ended session, and the question stays open.
  if (!sessions.connections().clients_by_broker.contains(ip)) return CachedLogin::undecided;
  const auto ids = groups.store().devices_for_ip(ip);
  if (ids.empty()) return CachedLogin::undecided;
  const std::string& id = ids.front();
  auto& values = sessions.values();
  const auto record = values.cached_value({id, std::string(sessions::k_topic_login)});
  const auto address = values.cached_value({id, std::string(sessions::k_topic_ip)});
  // From here on a missing, malformed or undecryptable piece gives undecided. Refused comes from
  // one case only: a recorded password that was decrypted and differs from the given one.
  if (!record || !address) return CachedLogin::undecided;
  const auto mac = sessions::mac_from_payload(*address);
  if (!mac) return CachedLogin::undecided;
  const auto parsed = records::parse_value(*record);
  if (!parsed || !parsed->is_object()) return CachedLogin::undecided;
  const auto user = parsed->find(username);
  // A user absent from the cached record is left undecided, whereas the live check fails on an
  // unknown user.
  if (user == parsed->end() || !user->is_object()) return CachedLogin::undecided;
  const auto secret = user->find("password");
  if (secret == user->end() || !secret->is_object()) return CachedLogin::undecided;
  const auto iv = secret->find("iv");
  const auto encrypted = secret->find("encrypted");
  if (iv == secret->end() || encrypted == secret->end() || !iv->is_string() ||
      !encrypted->is_string()) {
    return CachedLogin::undecided;
  }
  // The key comes from the unit's MAC text, which is why the record alone cannot settle the login
  // and both topics are needed.
  const auto key = sessions::derive_login_key(*mac);
  if (!key) return CachedLogin::undecided;
  auto plain = sessions::decrypt_login_field(encrypted->get_ref<const std::string&>(),
                                             iv->get_ref<const std::string&>(), *key);
  if (!plain) return CachedLogin::undecided;
  // The result is taken before the wipe, which overwrites the decrypted text in place; `plain`
  // must not be compared after it.
  const bool same = *plain == password;
  crypto::secure_wipe(plain->data(), plain->size());
  if (same) {
    std::printf("[VALIDATE] Validation successful (cached)\n");
    return CachedLogin::accepted;
  }
  std::printf("[VALIDATE] Invalid credentials (cached)\n");
  return CachedLogin::refused;
}

// The arguments are taken by value so that they live in the coroutine's frame: the shared pointer
// keeps the sessions, and with them the clock used below, alive over every suspension.
awaitable<Status> validate_login_over_mqtt(std::shared_ptr<sessions::MqttSessions> sessions,
                                           std::string ip, std::string username,
                                           std::string password) {
  // The UUID makes each check a client of its own. An MQTT broker disconnects an existing client
  // when another connects with the same id, so two checks of one unit would otherwise cut each
  // other off.
  const std::string client_id = "validate-" + ip + "-" + new_uuid_v4();
  auto options = options_for(*sessions, client_id, ip);
  if (!options) co_return Err(options.error());
  auto [client, loop] = mqtt::make_client(sessions->executor(), std::move(*options), 10);
  Clock& clock = sessions->clock();
  // The result is kept rather than returned at once, so that the close below runs after a failed
  // check as well as a passed one.
  const bool passed = co_await run_check(client, loop, clock, ip, username, password);
  crypto::secure_wipe(password.data(), password.size());
  // An orderly close, bounded: the DISCONNECT, then the connection's end or 500 ms.
  (void)client.try_disconnect();
  const auto close_by = clock.now() + k_close_time;
  for (;;) {
    auto event = co_await next_event(loop, clock, close_by);
    // Other events are thrown away. The deadline and a connection error both end the wait, and
    // neither changes the result.
    if (!event || !*event) break;
  }
  // The cause is told only in the log lines; the caller gets this one text for a timeout, a
  // refused connection and a wrong password alike.
  if (!passed) co_return Err(std::string(k_login_refused));
  co_return Status{};
}

LoginChecks console_login_checks(std::shared_ptr<sessions::MqttSessions> sessions,
                                 std::shared_ptr<groups::GroupsService> groups) {
  LoginChecks checks;
  // Weak, so that stored checks do not keep the two services alive. Each call locks them anew;
  // once they are gone, the cached check answers undecided and the live one refuses.
  std::weak_ptr<sessions::MqttSessions> weak_sessions = sessions;
  std::weak_ptr<groups::GroupsService> weak_groups = groups;
  checks.cached = [weak_sessions, weak_groups](const std::string& ip, const std::string& user,
                                               const std::string& password) {
    auto s = weak_sessions.lock();
    auto g = weak_groups.lock();
    if (!s || !g) return CachedLogin::undecided;
    return validate_cached_credentials(*s, *g, ip, user, password);
  };
  checks.live = [weak_sessions](std::string ip, std::string user,
                                std::string password) -> awaitable<Status> {
    // The capture lives in the closure, not in the coroutine's frame, and an Asio awaitable runs
    // only once it is awaited. The LoginChecks must therefore still exist when the check starts;
    // from this line on `s` holds the sessions.
    auto s = weak_sessions.lock();
    if (!s) co_return Err(std::string(k_login_refused));
    co_return co_await validate_login_over_mqtt(std::move(s), std::move(ip), std::move(user),
                                                std::move(password));
  };
  return checks;
}

}  // namespace corvane::connect
