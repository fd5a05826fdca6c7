#pragma once
// The unit authentication client: unit sessions with silent renewal from the stored
// device token, sign-in completion, device sign-in, the capability probe, the trend
// server's bearer and background recovery, over one AuthTransport per unit.
//
// The later commands need chiefly one call:
//
//   auto session = co_await auth.ensure_unit_session("10.0.0.5");
//   if (!session) reject(session.error());              // an AuthError {code, message}
//   co_await rpc_list_users(session->transport, session->session_token);
//
// All process-wide state of the subsystem lives in one AuthClient, made once by the
// shell and handed to the commands.
//
// This is the area's public header. Through it come the pure helpers as well:
//   auth_errors.hpp     AuthError and RpcError, check_reply_status, retry_in_seconds,
//                       http_status_message, retry_backoff_delay, format_error_chain
//   roles.hpp           RoleRank, role_rank, role_name
//   agent_replies.hpp   the reply readers, bootstrap_user_fields, the JSON text helpers
//   renewal_guards.hpp  corvane_auth_enabled_from_env, device_has_credentials
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "auth/agent_replies.hpp"
#include "auth/auth_errors.hpp"
#include "auth/renewal_guards.hpp"
#include "auth/roles.hpp"
#include "auth/token_store.hpp"
#include "auth/transport.hpp"
#include "core/async_mutex.hpp"
#include "core/cancellation.hpp"
#include "records/command_payloads.hpp"

namespace corvane::auth {

using records::SignInResult;

struct AuthSession {
  std::string session_token;
  std::vector<std::string> roles;
  std::string username;
  std::int64_t expires_at = 0;  // whole Unix seconds
  bool must_change_password = false;
};

// A usable session: the unit's transport and the session token.
struct UnitSession {
  TransportPtr transport;
  std::string session_token;
};

struct DeviceSignInOutcome {
  enum class Kind { signed_in, needs_second_factor, not_applicable, failed } kind;
  std::string message;          // failed: the reason shown to the operator
  std::string challenge_token;  // needs_second_factor
};

enum class RecoveryOutcome : std::uint8_t {
  blocked = 0,
  needs_two_factor = 1,
  needs_password_change = 2,
  authenticated = 3
};

struct TrendTarget {
  std::string base_url;
  std::string token;
};

struct AuthClientSettings {
  asio::any_io_executor executor;
  Clock* clock = nullptr;
  std::shared_ptr<TokenStore> store;
  MqttOptionsBuilder build_options;
  // Whether the console talks to units' agents at all (CORVANE_AUTH_ENABLED by default).
  std::function<bool()> enabled;
  // The address of the unit attached over USB.
  std::string otg_device_ip = "192.168.7.2";
  std::function<std::string()> client_fingerprint;
  std::uint16_t port = 8883;
};

// The "login" request's fields (the password is wiped once the request is written).
Json login_params(const std::string& username, const std::string& password);
bool is_session_rejected(std::string_view code, std::string_view message);

class SignInGuard;

class AuthClient {
 public:
  explicit AuthClient(AuthClientSettings settings);
  ~AuthClient();

  // ---- the one call of the commands ----
  asio::awaitable<AuthResult<UnitSession>> ensure_unit_session(const std::string& ip);

  // ---- sessions ----
  std::optional<AuthSession> get_valid_session(const std::string& ip) const;
  std::optional<AuthSession> peek_session(const std::string& ip) const;
  void remove_session(const std::string& ip);
  AuthResult<void> store_auth_session(const std::string& ip, const SessionReply& reply);
  // The rank of the roles of the unit's valid session (more than 30 s left); none without.
  std::optional<RoleRank> session_role(const std::string& ip) const;
  asio::awaitable<AuthResult<AuthSession>> renew_device_session(const std::string& ip,
                                                                const StoredDeviceAuth& stored);
  asio::awaitable<AuthResult<Json>> fetch_unit_user(const std::string& ip,
                                                    const std::string& user_id);
  bool may_renew_silently(const std::string& ip) const;
  bool is_device_token_rejected(const std::string& token) const;
  void set_otg_device_registered(bool value) { otg_registered_.exchange(value); }
  bool otg_device_registered() const { return otg_registered_.load(); }
  // The address of the unit attached over USB, fixed for the run.
  const std::string& otg_device_ip() const { return settings_.otg_device_ip; }

  // ---- sign-in ----
  asio::awaitable<AuthResult<SignInResult>> finalize_sign_in(SessionReply reply,
                                                             const std::string& ip,
                                                             const TransportPtr& transport,
                                                             std::optional<std::string> hint,
                                                             bool via_recovery_code);
  asio::awaitable<DeviceSignInOutcome> sign_in_for_device(const std::string& ip,
                                                          const std::string& username,
                                                          const std::string& password,
                                                          bool agent_known);
  // The operator's sign-in: "ok", or "2fa_required" with the unit's challenge token. A
  // valid cached session of the same user (names trimmed, ASCII case ignored) answers
  // without contacting the unit. Holds the unit's sign-in guard throughout.
  asio::awaitable<AuthResult<SignInResult>> sign_in(const std::string& ip,
                                                    const std::string& username,
                                                    const std::string& password);
  // The second step after "2fa_required"; `username` is only the user-name hint.
  asio::awaitable<AuthResult<SignInResult>> verify_2fa(const std::string& ip,
                                                       const std::string& challenge_token,
                                                       const std::string& code,
                                                       std::optional<std::string> username);
  asio::awaitable<AuthResult<SignInResult>> otrc_login(std::string ip, std::string code,
                                                       std::optional<std::string> username);
  std::optional<SignInGuard> try_begin_sign_in(const std::string& ip);

  // The unit's transport once its agent answered "hasUsers": the reachability check
  // before a sign-in, a set-up request or a device authentication.
  asio::awaitable<RpcResult<TransportPtr>> connect_checked(const std::string& ip);

  // ---- capability probe ----
  asio::awaitable<std::optional<AuthCapabilities>> probe_auth_capabilities(const std::string& ip);

  // ---- trend-server bearer ----
  // `target` as the trend client resolved it for the unit.
  asio::awaitable<TrendTarget> mint_trend_bearer(const std::string& ip, TrendTarget target);

  // ---- background recovery ----
  bool start_background_recovery(std::string ip, std::string username, std::string password);
  void cancel_background_recovery(const std::string& ip);
  bool is_recovery_blocked(const std::string& ip) const;
  bool is_recovery_running(const std::string& ip) const;
  std::optional<RecoveryOutcome> recovery_outcome(const std::string& ip) const;

  // ---- shared pieces ----
  TransportRegistry& transports() { return *registry_; }
  TokenStore& store() { return *settings_.store; }
  Clock& clock() { return *settings_.clock; }
  bool enabled() const { return settings_.enabled(); }
  std::int64_t now_seconds() const;

 private:
  friend class SignInGuard;
  struct RecoveryEntry {
    bool running = true;
    CancellationToken token;
    std::string id;
    RecoveryOutcome outcome = RecoveryOutcome::authenticated;
  };
  enum class AttemptResult {
    authenticated,
    needs_two_factor,
    needs_password_change,
    nothing_to_do
  };

  // A password sign-in as every flow runs it: the unit's transport, the reachability
  // check, "login", and the reply read as a session or a second-factor challenge.
  struct PasswordLogin {
    TransportPtr transport;
    std::optional<SessionReply> session;  // none: a second factor is required
    std::string challenge_token;
  };
  asio::awaitable<RpcResult<PasswordLogin>> password_login(const std::string& ip,
                                                           const std::string& username,
                                                           const std::string& password);
  // A sign-in that answers one request of its own in place of "login" (a second-factor
  // code, a recovery code): guard, reachable transport, the request, the session reply
  // (read with the recovery-code rules when `via_recovery_code`), completion.
  asio::awaitable<AuthResult<SignInResult>> code_sign_in(const std::string& ip,
                                                         std::string_view method, Json params,
                                                         std::optional<std::string> hint,
                                                         bool via_recovery_code);
  asio::awaitable<RpcResult<SessionReply>> authenticate_device(const std::string& correlation_id,
                                                               const std::string& ip,
                                                               const StoredDeviceAuth& stored);
  std::shared_ptr<AsyncMutex> device_renewal_lock(const std::string& ip);
  asio::awaitable<AuthResult<AttemptResult>> recovery_sign_in(const std::string& ip,
                                                              const std::string& username,
                                                              const std::string& password);
  asio::awaitable<void> background_recovery_task(std::string ip, std::string username,
                                                 std::string password, CancellationToken token,
                                                 std::string recovery_id);
  void set_recovery_outcome(const std::string& ip, const std::string& recovery_id,
                            RecoveryOutcome outcome);
  void end_sign_in(const std::string& ip);
  asio::awaitable<AuthResult<std::vector<std::string>>> settle_roles(const SessionReply& reply,
                                                                     const TransportPtr& t);
  asio::awaitable<AuthResult<void>> register_device(const SessionReply& reply,
                                                    const std::string& ip,
                                                    const std::string& username,
                                                    const TransportPtr& transport);

  AuthClientSettings settings_;
  std::shared_ptr<TransportRegistry> registry_;

  mutable std::mutex sessions_mutex_;
  std::map<std::string, AuthSession> sessions_;
  mutable std::mutex rejected_mutex_;
  std::set<std::string> rejected_tokens_;
  std::mutex renewal_locks_mutex_;
  std::map<std::string, std::shared_ptr<AsyncMutex>> renewal_locks_;
  std::atomic<bool> otg_registered_{false};
  std::mutex cooldowns_mutex_;
  std::map<std::string, std::int64_t> bearer_cooldowns_;
  std::mutex signing_in_mutex_;
  std::set<std::string> signing_in_;
  mutable std::mutex recovery_mutex_;
  std::map<std::string, std::shared_ptr<RecoveryEntry>> recovery_;
};

// Held for the whole of one sign-in to a unit; a second sign-in to it is refused.
class SignInGuard {
 public:
  SignInGuard(SignInGuard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), ip_(std::move(other.ip_)) {}
  SignInGuard& operator=(SignInGuard&&) = delete;
  ~SignInGuard() {
    if (owner_) owner_->end_sign_in(ip_);
  }

 private:
  friend class AuthClient;
  SignInGuard(AuthClient* owner, std::string ip) : owner_(owner), ip_(std::move(ip)) {}
  AuthClient* owner_;
  std::string ip_;
};

}  // namespace corvane::auth
