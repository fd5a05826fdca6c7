// Background recovery: one task per unit that tries to hold a session for the login
// saved with the device, retrying transient failures after 2, 4, 8, 16, then 30 s.
#include <cstdio>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "auth/auth_client.hpp"
#include "auth/json_wipe.hpp"
#include "auth/print_out.hpp"
#include "core/logging.hpp"
#include "core/uuid.hpp"

namespace corvane::auth {

namespace {

// Codes that end the loop, since the same login would be refused again; any other error is retried
// with no limit on the attempts. The last three do not come from a refused device renewal, because
// recovery_sign_in then goes on to the password.
bool blocks_recovery(std::string_view code) {
  return code == "NOT_FOUND" || code == "UNAUTHORIZED" || code == "DEVICE_EXPIRED" ||
         code == "CREDENTIAL_CHANGED";
}

}  // namespace

// Returns true only when a new task was started. The password is wiped on each refusal; otherwise
// it moves into the task, which wipes it at its end.
bool AuthClient::start_background_recovery(std::string ip, std::string username,
                                           std::string password) {
  if (!enabled() || ip == settings_.otg_device_ip) {
    wipe_text(password);
    return false;
  }
  auto entry = std::make_shared<RecoveryEntry>();
  entry->id = new_uuid_v4();
  {
    std::lock_guard lock(recovery_mutex_);
    // A finished entry refuses a new start just as a running one does, so a blocked unit stays at
    // rest until cancel_background_recovery removes its entry.
    if (recovery_.contains(ip)) {
      wipe_text(password);
      return false;
    }
    // Entered before the task is spawned, so that even a task that ends at once finds its own
    // entry in set_recovery_outcome.
    recovery_[ip] = entry;
  }
  spawn(settings_.executor, background_recovery_task(std::move(ip), std::move(username),
                                                     std::move(password), entry->token, entry->id));
  return true;
}

// Removes a running or a finished entry, which also lifts a block. The token is cancelled after
// the lock is released, so nothing that the cancellation sets off runs under recovery_mutex_.
void AuthClient::cancel_background_recovery(const std::string& ip) {
  std::shared_ptr<RecoveryEntry> removed;
  {
    std::lock_guard lock(recovery_mutex_);
    auto it = recovery_.find(ip);
    if (it == recovery_.end()) return;
    removed = std::move(it->second);
    recovery_.erase(it);
  }
  if (removed->running) removed->token.cancel();
}

// True for any finished entry, so also when a second factor or a password change is needed, not
// just for the outcome "blocked".
bool AuthClient::is_recovery_blocked(const std::string& ip) const {
  std::lock_guard lock(recovery_mutex_);
  auto it = recovery_.find(ip);
  return it != recovery_.end() && !it->second->running;
}

bool AuthClient::is_recovery_running(const std::string& ip) const {
  std::lock_guard lock(recovery_mutex_);
  auto it = recovery_.find(ip);
  return it != recovery_.end() && it->second->running;
}

std::optional<RecoveryOutcome> AuthClient::recovery_outcome(const std::string& ip) const {
  std::lock_guard lock(recovery_mutex_);
  auto it = recovery_.find(ip);
  if (it == recovery_.end() || it->second->running) return std::nullopt;
  return it->second->outcome;
}

void AuthClient::set_recovery_outcome(const std::string& ip, const std::string& recovery_id,
                                      RecoveryOutcome outcome) {
  std::lock_guard lock(recovery_mutex_);
  auto it = recovery_.find(ip);
  // The id keeps a cancelled task that ends late from overwriting the entry of a newer recovery
  // for the same unit.
  if (it == recovery_.end() || !it->second->running || it->second->id != recovery_id) return;
  if (outcome == RecoveryOutcome::authenticated) {
    recovery_.erase(it);
    return;
  }
  // The finished entry stays in the map to hold the outcome and to keep recovery from starting
  // again; success leaves no entry.
  auto finished = std::make_shared<RecoveryEntry>();
  finished->running = false;
  finished->id = recovery_id;
  finished->outcome = outcome;
  it->second = std::move(finished);
}

asio::awaitable<void> AuthClient::background_recovery_task(std::string ip, std::string username,
                                                           std::string password,
                                                           CancellationToken token,
                                                           std::string recovery_id) {
  // A destructor does the wiping so that the password is cleared on every way out of the
  // coroutine, cancellation included.
  struct Wipe {
    std::string& text;
    ~Wipe() { wipe_text(text); }
  } wipe_password{password};
  std::uint64_t delay = 2;
  // Also stands for nothing_to_do, which thus removes the entry and lets a later recovery start.
  // After a cancellation it has no effect, as the entry is already gone.
  auto outcome = RecoveryOutcome::authenticated;
  std::optional<std::pair<std::string, std::string>> last_logged;
  for (;;) {
    auto attempt = co_await token.run_until_cancelled(recovery_sign_in(ip, username, password));
    if (!attempt) break;
    if (*attempt) {
      switch (**attempt) {
        case AttemptResult::authenticated:
          print_out("[CorvaneAuth] " + ip + ": background recovery authenticated");
          break;
        case AttemptResult::needs_two_factor:
          print_out("[CorvaneAuth] " + ip + ": background recovery requires 2FA");
          outcome = RecoveryOutcome::needs_two_factor;
          break;
        case AttemptResult::needs_password_change:
          print_out("[CorvaneAuth] " + ip + ": background recovery requires a password change");
          outcome = RecoveryOutcome::needs_password_change;
          break;
        case AttemptResult::nothing_to_do: break;
      }
      break;
    }
    const auto& error = attempt->error();
    if (blocks_recovery(error.code)) {
      log::warn(log::target::auth_client, "Corvane-Auth {}: recovery blocked: {} ({})", ip,
                error.message, error.code);
      outcome = RecoveryOutcome::blocked;
      break;
    }
    auto wait = error.code == "RATE_LIMITED" ? retry_in_seconds(error.message, delay) : delay;
    std::pair<std::string, std::string> pair{error.code, error.message};
    // The wait is not part of the comparison: the same error with a longer wait is logged at debug
    // level, and only a new code or message warns again.
    if (!last_logged || *last_logged != pair) {
      log::warn(log::target::auth_client, "Corvane-Auth {}: recovery retrying in {}s: {} ({})", ip,
                wait, error.message, error.code);
    } else {
      log::debug(log::target::auth_client, "Corvane-Auth {}: recovery retrying in {}s (same error)",
                 ip, wait);
    }
    last_logged = std::move(pair);
    // Doubles after a rate-limited attempt too, whatever that wait was; after 16 comes min(32, 30)
    // = 30.
    delay = std::min<std::uint64_t>(delay * 2, 30);
    if (!co_await token.run_until_cancelled(
            settings_.clock->sleep_for(std::chrono::seconds(static_cast<std::int64_t>(wait)))))
      break;
  }
  set_recovery_outcome(ip, recovery_id, outcome);
}

// Tries the cheapest proof first: the cached session, then the stored device sign-in, then the
// password. A session or stored sign-in of another user is left alone and ends the recovery with
// nothing_to_do.
asio::awaitable<AuthResult<AuthClient::AttemptResult>> AuthClient::recovery_sign_in(
    const std::string& ip, const std::string& username, const std::string& password) {
  if (!enabled()) co_return AttemptResult::nothing_to_do;
  if (auto session = get_valid_session(ip)) {
    // A session without a user name cannot be matched to the saved login, so it is dropped and the
    // sign-in goes on.
    if (!trim_white(session->username).empty())
      co_return eq_ignore_ascii_case(session->username, username) ? AttemptResult::authenticated
                                                                  : AttemptResult::nothing_to_do;
    remove_session(ip);
  }
  if (ip == settings_.otg_device_ip) co_return AttemptResult::nothing_to_do;
  if (auto stored = store().get(ip)) {
    if (!eq_ignore_ascii_case(stored->username, username)) co_return AttemptResult::nothing_to_do;
    auto renewed = co_await renew_device_session(ip, *stored);
    if (renewed) co_return AttemptResult::authenticated;
    // Only these refusals fall through to the password; any other failure goes back to the loop
    // with the stored sign-in untouched.
    if (!(renewed.error().code == "CREDENTIAL_CHANGED" ||
          renewed.error().code == "DEVICE_EXPIRED" || renewed.error().code == "UNAUTHORIZED"))
      co_return Err(std::move(renewed).error());
    remove_session(ip);
  }
  if (username.empty() || password.empty()) co_return AttemptResult::nothing_to_do;
  if (auto otg = store().get(settings_.otg_device_ip);
      otg && eq_ignore_ascii_case(otg->username, username))
    co_return AttemptResult::nothing_to_do;
  auto guard = try_begin_sign_in(ip);
  if (!guard) co_return Err(sign_in_conflict_error());
  // Looked up again because another sign-in may have finished while the renewal was awaited; with
  // the guard held, the answer decides whether a password is sent.
  if (auto session = get_valid_session(ip))
    co_return eq_ignore_ascii_case(session->username, username) ? AttemptResult::authenticated
                                                                : AttemptResult::nothing_to_do;
  auto login = co_await password_login(ip, username, password);
  if (!login) co_return Err(to_auth_error(login.error()));
  // No session means that the unit asks for a second factor, which nobody can enter here, so the
  // challenge is given up.
  if (!login->session) {
    wipe_text(login->challenge_token);
    co_return AttemptResult::needs_two_factor;
  }
  // The same completion as the operator's own sign-in, without its result record.
  auto finished =
      co_await finalize_sign_in(std::move(*login->session), ip, login->transport, username, false);
  if (!finished) co_return Err(std::move(finished).error());
  co_return finished->must_change_password ? AttemptResult::needs_password_change
                                           : AttemptResult::authenticated;
}

}  // namespace corvane::auth
