/*
 * Keeps one session per unit address and obtains new ones from a stored device token or a
 * password. ensure_unit_session answers from the cached session or renews it under a per-unit
 * lock, then pairs the token with the unit's transport. A password sign-in runs password_login and
 * then finalize_sign_in, which registers this console as a device before it caches the session.
 * Sessions, rejected tokens, renewal locks and running sign-ins each have their own mutex, held
 * only around access to the container and not across a co_await.
 */
#include "auth/auth_client.hpp"

#include <cstdio>
#include <limits>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "auth/json_wipe.hpp"
#include "auth/methods.hpp"
#include "auth/print_out.hpp"
#include "auth/unit_session_step.hpp"
#include "core/uuid.hpp"

namespace corvane::auth {

namespace {

constexpr std::string_view k_no_session = "No active session. Please sign in again.";

// Signed overflow is undefined, so a huge lifetime is capped: 1000 plus the largest int64 gives
// the largest int64. Only a positive b is guarded; the caller clamps its lifetime to zero or more.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
    return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

DeviceSignInOutcome failed_outcome(std::string message) {
  DeviceSignInOutcome out{DeviceSignInOutcome::Kind::failed};
  out.message = std::move(message);
  return out;
}

DeviceSignInOutcome second_factor_outcome(std::string challenge) {
  DeviceSignInOutcome out{DeviceSignInOutcome::Kind::needs_second_factor};
  out.challenge_token = std::move(challenge);
  return out;
}

// These codes say that the stored registration itself no longer works, so ensure_unit_session
// answers them with a request to sign in again; other errors pass through it unchanged.
bool means_registration_unusable(std::string_view code) {
  return code == "UNAUTHORIZED" || code == "DEVICE_EXPIRED" || code == "CREDENTIAL_CHANGED";
}

}  // namespace

Json login_params(const std::string& username, const std::string& password) {
  Json params = Json::object();
  params["username"] = username;
  params["password"] = password;
  return params;
}

// SESSION_EXPIRED is enough by itself, but UNAUTHORIZED counts only with one of three exact
// messages. Any other wording, even a change of case, is not taken as a lost session.
bool is_session_rejected(std::string_view code, std::string_view message) {
  if (code == "SESSION_EXPIRED") return true;
  if (code != "UNAUTHORIZED") return false;
  return message == "Account no longer exists" || message == "Account has been deactivated" ||
         message == "Invalid or expired session";
}

AuthClient::AuthClient(AuthClientSettings settings) : settings_(std::move(settings)) {
  if (!settings_.enabled) settings_.enabled = corvane_auth_enabled_from_env;
  if (!settings_.client_fingerprint)
    settings_.client_fingerprint = [] { return client_fingerprint_of(read_machine_id()); };
  // The callback below captures this shared pointer rather than the client, so it stays valid if
  // the registry is held longer than the client.
  auto store = settings_.store;
  registry_ = TransportRegistry::create(TransportSettings{
      settings_.executor, settings_.clock, settings_.build_options,
      [store] { return store->get_or_create_korbethimal_uuid(); }, settings_.port});
}

AuthClient::~AuthClient() {
  // Tasks that are still running are only told to stop here; the destructor does not wait for
  // them.
  std::lock_guard lock(recovery_mutex_);
  for (auto& [ip, entry] : recovery_)
    if (entry->running) entry->token.cancel();
}

// Division drops the fraction: 1999 ms is second 1.
std::int64_t AuthClient::now_seconds() const { return settings_.clock->epoch_millis() / 1000; }

// ---- sessions ----

std::optional<AuthSession> AuthClient::get_valid_session(const std::string& ip) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(ip);
  if (it == sessions_.end()) return std::nullopt;
  // A session counts as expired 30 seconds early, so a token about to lapse is not handed out.
  // With expires_at 1000 it is valid up to second 969 and refused from 970. The entry stays in the
  // map, where peek_session still finds it.
  if (now_seconds() >= it->second.expires_at - 30) return std::nullopt;
  return it->second;
}

std::optional<AuthSession> AuthClient::peek_session(const std::string& ip) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(ip);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

void AuthClient::remove_session(const std::string& ip) {
  std::lock_guard lock(sessions_mutex_);
  sessions_.erase(ip);
}

AuthResult<void> AuthClient::store_auth_session(const std::string& ip, const SessionReply& reply) {
  // The rotated device token is saved before the session is cached, so a failed save returns an
  // error and leaves the cached session as it was.
  if (reply.device_token) {
    auto rotated = store().rotate(ip, *reply.device_token, reply.device_expires_at);
    if (!rotated) return Err(new_auth_error("INTERNAL", rotated.error()));
  }
  // A reply without a session token caches nothing and still succeeds.
  if (!reply.session_token.empty()) {
    // The expiry is counted from the local clock at the time of storing: second 1000 with a
    // lifetime of 3600 gives 4600.
    AuthSession session{
        reply.session_token, reply.roles, reply.username,
        saturating_add(now_seconds(), std::max<std::int64_t>(reply.expires_in_sec, 0)),
        reply.must_change_password};
    std::lock_guard lock(sessions_mutex_);
    sessions_[ip] = std::move(session);
  }
  return {};
}

std::optional<RoleRank> AuthClient::session_role(const std::string& ip) const {
  auto session = get_valid_session(ip);
  if (!session) return std::nullopt;
  return role_rank(session->roles);
}

// Other units may always renew silently. The unit attached over USB may do so only once its
// registered flag is set, by register_device or set_otg_device_registered.
bool AuthClient::may_renew_silently(const std::string& ip) const {
  if (ip != settings_.otg_device_ip) return true;
  return otg_registered_.load();
}

bool AuthClient::is_device_token_rejected(const std::string& token) const {
  std::lock_guard lock(rejected_mutex_);
  return rejected_tokens_.contains(token);
}

// Callers for the same address get the same mutex. It is returned as a shared pointer so that it
// can be awaited after the map's own mutex is released.
std::shared_ptr<AsyncMutex> AuthClient::device_renewal_lock(const std::string& ip) {
  std::lock_guard lock(renewal_locks_mutex_);
  auto& entry = renewal_locks_[ip];
  if (!entry) entry = std::make_shared<AsyncMutex>();
  return entry;
}

asio::awaitable<AuthResult<UnitSession>> AuthClient::ensure_unit_session(const std::string& ip) {
  if (!enabled()) co_return Err(auth_disabled_error());
  std::string token;
  if (auto cached = get_valid_session(ip); cached && !cached->session_token.empty()) {
    token = cached->session_token;
  } else {
    auto stored = store().get(ip);
    if (!stored || !may_renew_silently(ip))
      co_return Err(new_auth_error("SESSION_EXPIRED", std::string(k_no_session)));
    auto renewed = co_await renew_device_session(ip, *stored);
    if (!renewed) {
      auto error = std::move(renewed).error();
      // UNAUTHORIZED becomes SESSION_EXPIRED, while DEVICE_EXPIRED and CREDENTIAL_CHANGED keep
      // their codes; all three carry the same text for the operator.
      if (means_registration_unusable(error.code)) {
        remove_session(ip);
        co_return Err(new_auth_error(error.code == "UNAUTHORIZED" ? "SESSION_EXPIRED" : error.code,
                                     std::string(k_session_expired_text)));
      }
      co_return Err(std::move(error));
    }
    token = renewed->session_token;
  }
  // The transport is fetched last because a renewal may have invalidated the earlier one, and
  // because a unit with no usable session is then refused without connecting.
  auto transport = co_await registry_->connect(ip);
  if (!transport) co_return Err(to_auth_error(transport.error()));
  co_return UnitSession{std::move(*transport), std::move(token)};
}

asio::awaitable<RpcResult<SessionReply>> AuthClient::authenticate_device(
    const std::string& correlation_id, const std::string& ip, const StoredDeviceAuth& stored) {
  auto transport = co_await connect_checked(ip);
  if (!transport) co_return Err(std::move(transport).error());
  Json params = Json::object();
  params["payload"]["deviceToken"] = stored.device_token;
  params["payload"]["clientFingerprint"] = stored.client_fingerprint;
  auto reply = co_await auth_rpc_request(*transport, correlation_id, k_rpc_timeout,
                                         "authenticateDevice", std::move(params));
  if (!reply) co_return Err(std::move(reply).error());
  auto parsed = parse_session_reply(*reply);
  // The parsed reply holds its own copies of the tokens, so the JSON is wiped whether or not
  // parsing succeeded.
  wipe_json(*reply);
  co_return parsed;
}

asio::awaitable<AuthResult<AuthSession>> AuthClient::renew_device_session(
    const std::string& ip, const StoredDeviceAuth& stored) {
  // The local shared pointer keeps the mutex alive until the guard, declared after it, has been
  // released.
  auto lock = device_renewal_lock(ip);
  auto guard = co_await lock->lock();
  // Checked again under the lock: callers that waited while another renewed the session take that
  // result instead of sending the device token once more.
  if (auto cached = get_valid_session(ip)) co_return *cached;
  // A token the unit has refused is not sent again while this client lives. A new sign-in stores a
  // different token, which is not in the set.
  if (is_device_token_rejected(stored.device_token))
    co_return Err(
        new_auth_error("UNAUTHORIZED", "Device token was rejected. Please sign in again."));

  auto correlation_id = new_uuid_v4();
  auto attempt = co_await authenticate_device(correlation_id, ip, stored);
  // Only a transport failure is retried, and only once, with the same correlation id. The
  // transport is invalidated first so that the second attempt does not reuse the failed
  // connection.
  if (!attempt && attempt.error().is_transport()) {
    registry_->invalidate(ip, "device-session renewal failed");
    print_out("[CorvaneAuth] " + ip + ": retrying on a fresh auth transport");
    // Goes back through the executor's queue before the second attempt.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    attempt = co_await authenticate_device(correlation_id, ip, stored);
  }
  if (!attempt) {
    auto error = to_auth_error(attempt.error());
    // Only a refusal marks the token as rejected; after any other error the next renewal may try
    // it again.
    if (error.code == "UNAUTHORIZED") {
      std::lock_guard rejected(rejected_mutex_);
      rejected_tokens_.insert(stored.device_token);
    }
    co_return Err(std::move(error));
  }
  if (auto stored_ok = store_auth_session(ip, *attempt); !stored_ok)
    co_return Err(std::move(stored_ok).error());
  // Read back through the validity check, so a session granted for 30 seconds or less is reported
  // as an error: with a lifetime of 20 it already counts as expired.
  auto session = get_valid_session(ip);
  if (!session)
    co_return Err(new_auth_error("INTERNAL", "Auth agent returned a session that was not usable."));
  print_out("[CorvaneAuth] " + ip + ": silent device session renewed");
  co_return *session;
}

asio::awaitable<AuthResult<Json>> AuthClient::fetch_unit_user(const std::string& ip,
                                                              const std::string& user_id) {
  // The lambda holds user_id by reference, so the caller's string must live until this awaitable
  // has finished.
  co_return co_await run_with_unit_session(
      *this, ip, RetryOnce::yes, [&user_id](const TransportPtr& t, const std::string& token) {
        return rpc_get_user(t, token, user_id);
      });
}

// ---- sign-in completion ----

asio::awaitable<AuthResult<std::vector<std::string>>> AuthClient::settle_roles(
    const SessionReply& reply, const TransportPtr& transport) {
  // Roles in the reply win; without them the unit is asked by user name, which is impossible when
  // the name is blank. A failed lookup is not an error: the empty role list is returned and the
  // sign-in goes on.
  if (!reply.roles.empty() || trim_white(reply.username).empty()) co_return reply.roles;
  auto user = co_await rpc_get_user(transport, reply.session_token, reply.username);
  if (user) {
    auto parsed = parse_get_user_reply(*user);
    if (!parsed.roles.empty()) co_return parsed.roles;
  }
  co_return reply.roles;
}

asio::awaitable<AuthResult<void>> AuthClient::register_device(const SessionReply& reply,
                                                              const std::string& ip,
                                                              const std::string& username,
                                                              const TransportPtr& transport) {
  // The old session goes first, so a failure at any later step leaves the unit signed out.
  // finalize_sign_in caches the new session only after this method succeeds.
  remove_session(ip);
  auto fingerprint = settings_.client_fingerprint();
  if (auto reachable = co_await rpc_has_users(transport); !reachable)
    co_return Err(to_auth_error(reachable.error()));
  Json params = Json::object();
  params["sessionToken"] = reply.session_token;
  params["payload"]["clientFingerprint"] = fingerprint;
  auto registered =
      co_await auth_rpc_call(transport, k_rpc_timeout, "registerDevice", std::move(params));
  if (!registered) co_return Err(to_auth_error(registered.error()));
  StoredDeviceAuth record{ip, json_str_or_empty(*registered, "deviceToken"), fingerprint, username,
                          json_opt_str(*registered, "expiresAt").value_or("")};
  wipe_json(*registered);
  // A failed save keeps the previous entry (or none) and no session: the console is
  // signed out of the unit, and the next sign-in registers again and stores the new
  // token in place of the one the unit granted now.
  auto saved = store().put(std::move(record));
  if (!saved) co_return Err(new_auth_error("INTERNAL", saved.error()));
  // From here on may_renew_silently allows the USB unit to renew from the token just saved.
  if (ip == settings_.otg_device_ip) otg_registered_.exchange(true);
  co_return AuthResult<void>{};
}

asio::awaitable<AuthResult<SignInResult>> AuthClient::finalize_sign_in(
    SessionReply reply, const std::string& ip, const TransportPtr& transport,
    std::optional<std::string> hint, bool via_recovery_code) {
  // The name reported by the unit wins; the hint is used only when that name is blank.
  if (trim_white(reply.username).empty()) reply.username = hint ? trim_white(*hint) : std::string();
  // With a password change due, the session is cached so the operator can go on, but role lookup
  // and device registration are skipped.
  if (reply.must_change_password) {
    remove_session(ip);
    if (auto stored = store_auth_session(ip, reply); !stored)
      co_return Err(std::move(stored).error());
    co_return SignInResult::signed_in(reply.username, reply.roles, true, via_recovery_code);
  }
  auto roles = co_await settle_roles(reply, transport);
  reply.roles = roles ? std::move(*roles) : reply.roles;
  // Checked before registration because the name is saved with the device token.
  if (trim_white(reply.username).empty())
    co_return Err(new_auth_error(
        "INTERNAL", "Cannot finalize sign-in: no username available in session or hint"));
  if (auto registered = co_await register_device(reply, ip, reply.username, transport); !registered)
    co_return Err(std::move(registered).error());
  // Must follow register_device, which removes the unit's cached session.
  if (auto stored = store_auth_session(ip, reply); !stored)
    co_return Err(std::move(stored).error());
  co_return SignInResult::signed_in(reply.username, reply.roles, false, via_recovery_code);
}

std::optional<SignInGuard> AuthClient::try_begin_sign_in(const std::string& ip) {
  std::lock_guard lock(signing_in_mutex_);
  // The insertion is both test and claim under one lock, so of two simultaneous sign-ins to a unit
  // exactly one gets the guard. Moving the guard clears its owner, so the address is released
  // once, by the last holder. The guard keeps a plain pointer and must not outlive the client.
  if (!signing_in_.insert(ip).second) return std::nullopt;
  return SignInGuard(this, ip);
}

void AuthClient::end_sign_in(const std::string& ip) {
  std::lock_guard lock(signing_in_mutex_);
  signing_in_.erase(ip);
}

asio::awaitable<DeviceSignInOutcome> AuthClient::sign_in_for_device(const std::string& ip,
                                                                    const std::string& username,
                                                                    const std::string& password,
                                                                    bool agent_known) {
  using Kind = DeviceSignInOutcome::Kind;
  if (!enabled()) co_return DeviceSignInOutcome{Kind::not_applicable};
  // The probe is skipped when the caller already knows the agent. No answer, or another provider,
  // means that this kind of sign-in does not apply, which is not a failure.
  if (!agent_known) {
    auto caps = co_await probe_auth_capabilities(ip);
    if (!caps || !caps->provider_matches) co_return DeviceSignInOutcome{Kind::not_applicable};
  }
  // Background recovery for this unit is cancelled before the guard is claimed, as the operator's
  // own sign-in replaces it.
  cancel_background_recovery(ip);
  auto guard = try_begin_sign_in(ip);
  if (!guard) co_return failed_outcome(std::string(k_sign_in_in_progress));
  // No shortcut through a cached session: the agent must accept this password.
  auto login = co_await password_login(ip, username, password);
  if (!login) co_return failed_outcome(rpc_error_message(login.error()));
  // Returning here releases the guard, so the second step has to claim it again.
  if (!login->session) co_return second_factor_outcome(std::move(login->challenge_token));
  auto finished =
      co_await finalize_sign_in(std::move(*login->session), ip, login->transport, username, false);
  if (!finished) co_return failed_outcome(finished.error().message);
  co_return DeviceSignInOutcome{Kind::signed_in};
}

asio::awaitable<RpcResult<AuthClient::PasswordLogin>> AuthClient::password_login(
    const std::string& ip, const std::string& username, const std::string& password) {
  auto transport = co_await connect_checked(ip);
  if (!transport) co_return Err(std::move(transport).error());
  auto reply =
      co_await auth_rpc_call(*transport, k_rpc_timeout, "login", login_params(username, password));
  if (!reply) co_return Err(std::move(reply).error());
  PasswordLogin login{std::move(*transport), std::nullopt, {}};
  // On a reply that is not an object, find gives end(), and parse_session_reply then refuses it.
  // The challenge is looked for first because such a reply need not carry a session token.
  auto status = reply->find("status");
  if (status != reply->end() && *status == "2fa_required") {
    login.challenge_token = json_str_or_empty(*reply, "challengeToken");
    wipe_json(*reply);
    co_return login;
  }
  auto parsed = parse_session_reply(*reply);
  wipe_json(*reply);
  if (!parsed) co_return Err(std::move(parsed).error());
  login.session = std::move(*parsed);
  co_return login;
}

}  // namespace corvane::auth
