/*
 * Decides which devices of a session hold a valid login, and keeps the result in validated_roles_
 * and boot_, which the connect paths consult. Devices without an agent are checked against the
 * unit's login record, both when a record is passed in and on a spaced tick. Agent devices are
 * checked by a side task whose verdict returns through the session's input queue to on_verdict. A
 * refusal erases the role, marks the device disconnected and emits events. boot_wait asks again
 * for boot topics that are slow to come.
 */
#include "sessions/device_session.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/console_lines.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/login_record.hpp"
#include "sessions/session_side_tasks.hpp"
#include "sessions/session_topics.hpp"

namespace corvane::sessions {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto k_legacy_check_spacing = 10s;
constexpr auto k_agent_check_spacing = 5s;

const std::array<std::string_view, 3> k_boot_topics = {k_topic_login, k_topic_version,
                                                       k_topic_app_id};

// Whole seconds since `then`, or none.
std::optional<std::chrono::seconds> whole_seconds_since(const std::optional<Clock::TimePoint>& then,
                                                        Clock::TimePoint now) {
  if (!then) return std::nullopt;
  // Truncates toward zero: 9.9 s gives 9, which still falls inside a 10 s spacing.
  return std::chrono::duration_cast<std::chrono::seconds>(now - *then);
}

}  // namespace

void DeviceSession::note_boot_topic(const std::string& topic) {
  if (boot_.complete()) {
    boot_metadata_complete_ = true;
  } else {
    (void)boot_.note_boot_topic_seen(topic);
    boot_metadata_complete_ = boot_.complete();
    if (boot_metadata_complete_) {
      say("[MQTT][BOOT] Device {} has required metadata", own_id_);
      // Reached once per boot cycle, at the topic that completes the set; later topics take the
      // first branch.
      note_unit_answered();
    }
  }
  if (!boot_metadata_complete_) return;
  const Clock::TimePoint now = clock_.now();
  // Runs for each topic noted while the boot is complete, so these times move forward and do not
  // keep the first moment of readiness.
  connections_.boot_ready_times.insert(own_id_, now);
  for (const std::string& id : *session_devices_) connections_.boot_ready_times.insert(id, now);
}

awaitable<void> DeviceSession::saved_device_pass(const json& record, bool with_log) {
  // A file that cannot be loaded keeps the saved logins the session read last, so a unit
  // is validated again after a reconnect while the groups file is set aside.
  const GroupsLoad loaded = co_await load_groups();
  // A failed load without unreadable_text falls back to known_groups_; the other results go
  // through parse_groups_or_empty.
  const SharedSavedGroups groups = loaded || loaded.error().unreadable_text
                                       ? parse_groups_or_empty(loaded, "saved-device validation")
                                       : known_groups_;
  std::vector<std::string> ids;
  for (const records::Device* device : groups->devices_at(start_.unit_address)) {
    // A device id found several times at this address is validated once, in the order first met.
    if (std::find(ids.begin(), ids.end(), device->id) == ids.end()) ids.push_back(device->id);
  }
  SavedDeviceValidation pass;
  for (const std::string& id : ids) {
    // unit_mac_ is dereferenced unchecked, so the caller must have learned it before this pass.
    SavedDeviceValidation one =
        validate_saved_device(*groups, id, record, *unit_mac_, sessions_->hooks().session_role);
    for (auto& passed : one.passed) pass.passed.push_back(std::move(passed));
    for (auto& refused : one.refused) pass.refused.push_back(std::move(refused));
  }
  // Passes are applied before refusals, so an id that appeared in both lists would end up refused.
  for (const auto& [device, role] : pass.passed) {
    validated_roles_[device.id] = role;
    // The session's own device alone sets the login flag; other devices at the address just gain a
    // role.
    if (device.id == own_id_) boot_.login_validated = true;
    if (with_log) say("[MQTT][VALIDATION] Device {} passed saved-login validation", device.id);
  }
  const ToleranceTimings t = timings();
  // With boot_validation_seconds at 10, an incomplete record is tolerated until 20 s after the
  // cycle began.
  const auto grace = std::chrono::seconds(2 * t.boot_validation_seconds);
  for (const auto& [device, reason] : pass.refused) {
    // A device the user disconnected hears nothing of the unit's login until it is
    // connected again.
    if (!serves(device.id)) {
      validated_roles_.erase(device.id);
      continue;
    }
    // Right after a power cycle the unit may publish its record in pieces.
    const bool may_be_incomplete =
        reason.find("Invalid login payload format") != std::string::npos ||
        reason.find("User no longer has access") != std::string::npos ||
        reason.find("User role missing") != std::string::npos;
    if (may_be_incomplete && clock_.now() - cycle_started_at_ <= grace) {
      emit_boot_status(sessions_->events(), device.id, device.name, "waiting_for_login_metadata",
                       "Waiting for complete login data from unit after power cycle...");
      // Role and connection state stay as they were, and a later record decides.
      continue;
    }
    co_await refuse_device(device, reason);
  }
}

awaitable<void> DeviceSession::refuse_device(const records::Device& device,
                                             const std::string& reason) {
  // The role goes first because on_puback connects a waiting device only if it finds one; leaving
  // it would let the next PubAck bring the refused device back.
  validated_roles_.erase(device.id);
  if (device.id == own_id_) boot_.login_validated = false;
  set_connection_state(connections_, sessions_->events(), device.id, device.name, false, reason);
  co_await on_session_disconnected(device.id);
  emit_text(sessions_->events(), "device:credentials-invalid",
            {{"deviceId", device.id},
             {"deviceName", device.name},
             {"reason", reason},
             {"status", "invalid"}});
  emit_boot_status(sessions_->events(), device.id, device.name, "invalid_credentials",
                   "Invalid credentials or access revoked");
}

// The result is false in one case: a device without an agent is no longer in the saved groups.
awaitable<bool> DeviceSession::on_credential_tick() {
  if (own_uses_agent()) {
    agent_periodic_check();
    co_return true;
  }
  co_return co_await legacy_periodic_check();
}

awaitable<bool> DeviceSession::legacy_periodic_check() {
  if (validated_roles_.empty()) co_return true;
  const Clock::TimePoint now = clock_.now();
  if (auto age = whole_seconds_since(last_credential_check_, now);
      age && *age < k_legacy_check_spacing) {
    co_return true;
  }
  // Stamped before the work, so a check that ends early for lack of a record or groups also waits
  // out the spacing.
  last_credential_check_ = now;
  const auto cached = sessions_->values().cached_value({own_id_, std::string(k_topic_login)});
  // Without a cached record or the unit's MAC there is nothing to compare, so the record is
  // requested anew and a later tick checks it. The task gets its own copy of the client.
  if (!cached || !unit_mac_) {
    spawn_side(
        [client = *client_]() -> awaitable<void> { co_await periodic_validation_task(client); });
    co_return true;
  }
  // Groups that cannot be loaded or read say nothing about the device: the check waits
  // for a later tick.
  const GroupsLoad loaded = co_await load_groups();
  if (!loaded) co_return true;
  const records::Device* device = (*loaded)->find_device(own_id_);
  if (device == nullptr) {
    say("[MQTT][VALIDATION] Device {} no longer exists in groups, exiting connection", own_id_);
    co_return false;
  }
  const std::string username = device->username.value_or("");
  const std::string password = device->password.value_or("");
  // With exceptions switched off, a malformed text yields a discarded value; the check then ends
  // without touching the device.
  const json record = json::parse(*cached, nullptr, false);
  if (record.is_discarded()) co_return true;
  const LoginCheckOutcome outcome = check_login_record(record, username, password, *unit_mac_);
  // Captures by reference and is itself a coroutine, so each call must be awaited before this
  // function returns, as the calls below are.
  const auto drop_own = [&](const std::string& reason) -> awaitable<void> {
    validated_roles_.erase(own_id_);
    set_state(own_id_, false, reason);
    co_await on_session_disconnected(own_id_);
  };
  switch (outcome) {
    case LoginCheckOutcome::valid:
      if (auto role = login_role_from_json(username, record)) {
        validated_roles_[own_id_] = static_cast<std::uint32_t>(*role);
      } else {
        // The login matched but carries no usable role. The device is disconnected, yet no
        // credentials-invalid event is sent, since the password was not refused.
        co_await drop_own("User role missing from login payload");
      }
      break;
    case LoginCheckOutcome::user_not_found:
    case LoginCheckOutcome::invalid_credentials: {
      const bool removed = outcome == LoginCheckOutcome::user_not_found;
      if (removed) {
        say("[MQTT][VALIDATION] User removed from device {}, invalidating session", own_id_);
      } else {
        say("[MQTT][VALIDATION] Password mismatch for device {}, invalidating session", own_id_);
      }
      // The dereference needs login_check_failure_message to give a text for both outcomes handled
      // here.
      const std::string reason = *login_check_failure_message(outcome);
      co_await drop_own(reason);
      emit_text(sessions_->events(), "device:credentials-invalid",
                {{"deviceId", own_id_},
                 {"deviceName", own_name_},
                 {"reason", reason},
                 {"status", "invalid"}});
      // A removed user gets this event in addition to the one above; a wrong password gets the
      // first alone.
      if (removed) {
        emit_text(sessions_->events(), "device:access-revoked",
                  {{"deviceId", own_id_}, {"deviceName", own_name_}, {"reason", reason}});
      }
      break;
    }
    // An unreadable format says nothing about the password, so the role and the connection are
    // kept.
    case LoginCheckOutcome::invalid_payload_format:
      say("[MQTT][VALIDATION] Invalid login payload format for device {}", own_id_);
      break;
  }
  co_return true;
}

void DeviceSession::agent_periodic_check() {
  const Clock::TimePoint now = clock_.now();
  if (auto age = whole_seconds_since(last_credential_check_, now);
      age && *age < k_agent_check_spacing) {
    return;
  }
  last_credential_check_ = now;
  // One check can wait 15 s for recovery, longer than the 5 s spacing, so ticks in between must
  // not start a second one.
  if (credential_check_running_) return;
  credential_check_running_ = true;
  // self keeps the session alive while the watcher uses its sessions_. The verdict is sent as an
  // input instead of being applied here, so the session handles it in turn with its other events.
  spawn_side([self = shared_from_this(), inputs = inputs_, device = start_.device,
              token = cycle_tasks_->token()]() -> awaitable<void> {
    auto verdict = co_await credential_change_watcher(*self->sessions_, device.ip_address,
                                                      device.username, device.password, token);
    // The cycle ended meanwhile, so nothing is sent to a session that has moved on.
    if (!verdict) co_return;
    SessionInput input;
    input.source = SessionInput::Source::verdict;
    input.verdict = std::move(*verdict);
    (void)co_await inputs->send(std::move(input));
  });
}

// Takes the role from the session_role hook without waiting for a check. With no hook or no role
// it returns false and changes nothing; otherwise every session device receives the same role.
bool DeviceSession::validate_agent_session_now() {
  const auto& role_of = sessions_->hooks().session_role;
  if (!role_of) return false;
  const auto role = role_of(start_.device.ip_address);
  if (!role) return false;
  boot_.mark_agent_ok();
  for (const std::string& id : *session_devices_) validated_roles_[id] = *role;
  return true;
}

awaitable<void> DeviceSession::on_verdict(const AgentVerdict& verdict) {
  const SessionHooks& hooks = sessions_->hooks();
  const std::string& ip = start_.device.ip_address;
  switch (verdict.kind) {
    case AgentVerdict::Kind::valid: {
      // Read before the flags are cleared, so the credentials-valid events go out once after a
      // rejection and not at every valid verdict.
      const bool had_rejection = agent_devices_signed_out_ || agent_invalid_reported_;
      agent_devices_signed_out_ = false;
      agent_invalid_reported_ = false;
      if (hooks.cancel_background_recovery) hooks.cancel_background_recovery(ip);
      // A copy, because connecting a device below suspends and the shared list might change.
      const std::vector<std::string> devices = *session_devices_;
      if (had_rejection) {
        for (const std::string& id : served_devices_) {
          emit_text(sessions_->events(), "device:credentials-valid", {{"deviceId", id}});
        }
      }
      const auto role = hooks.session_role ? hooks.session_role(ip) : std::nullopt;
      // The login holds but its role is unknown: the rejection flags stay cleared and no device is
      // connected by this verdict.
      if (!role) break;
      boot_.mark_agent_ok();
      for (const std::string& id : devices) {
        validated_roles_[id] = *role;
        // The role is stored before this test, so a device that is not ready yet can still be
        // connected by on_puback later.
        if (!awaits_connect(id) || !pub_ack_ready_ || !boot_.login_validated ||
            !boot_.pub_ack_seen || !boot_.complete()) {
          continue;
        }
        co_await on_session_connected(id, id == own_id_ ? own_name_ : id, *role);
      }
      break;
    }
    case AgentVerdict::Kind::invalid: co_await agent_rejected(verdict); break;
    // This kind and the two below are not rejections: they are logged, and roles and connections
    // stay untouched.
    case AgentVerdict::Kind::unavailable:
      say("[MQTT][VALIDATION] Corvane-Auth unavailable for {}: {} ({})", own_id_, verdict.message,
          verdict.code);
      break;
    case AgentVerdict::Kind::rate_limited:
      say("[MQTT][VALIDATION] Corvane-Auth rate limited {} for {}s", own_id_,
          verdict.retry_after_seconds);
      break;
    case AgentVerdict::Kind::recovering:
      say("[MQTT][VALIDATION] Corvane-Auth re-authenticating {} in the background", own_id_);
      break;
  }
}

// Signing out and telling the user are tracked by separate flags, since they can happen at
// different verdicts. A first rejection during recovery signs the devices out quietly; if a later
// one arrives with recovery stopped, it sends the events without signing out again. A valid
// verdict clears both flags.
awaitable<void> DeviceSession::agent_rejected(const AgentVerdict& verdict) {
  say("[MQTT][VALIDATION] Corvane-Auth rejected device {}: {} ({})", own_id_, verdict.message,
      verdict.code);
  // Done before the first suspension and on repeated rejections too, so on_puback finds no role to
  // connect with.
  for (const std::string& id : *session_devices_) validated_roles_.erase(id);
  const auto& running = sessions_->hooks().recovery_running;
  // Recovery may still repair the login, so the credentials-invalid events are held back while it
  // runs.
  const bool under_recovery =
      recoverable_rejection(verdict) && running && running(start_.device.ip_address);
  const bool tell = !under_recovery && !agent_invalid_reported_;
  if (agent_devices_signed_out_ && !tell) co_return;
  const GroupsLoad loaded = co_await load_groups();
  const SharedSavedGroups groups = parse_groups_or_empty(loaded, "Corvane-Auth rejection");
  std::vector<records::Device> devices;
  bool saved_here = false;
  for (const records::Device* device : groups->devices_at(start_.unit_address)) {
    saved_here = true;
    // One the user disconnected is not signed out again, nor told.
    if (serves(device->id)) devices.push_back(*device);
  }
  // The groups may hold nothing for this address, for instance when they could not be loaded; the
  // device the session was started with then stands in.
  if (!saved_here && serves(start_.device.id)) devices.push_back(start_.device);
  if (!agent_devices_signed_out_) {
    for (const records::Device& device : devices) {
      set_connection_state(connections_, sessions_->events(), device.id, device.name, false,
                           "Sign in required");
      co_await on_session_disconnected(device.id);
    }
    // Set after the loop, once each device has been marked disconnected and its session ended.
    agent_devices_signed_out_ = true;
  }
  if (!tell) co_return;
  for (const records::Device& device : devices) {
    emit_text(sessions_->events(), "device:credentials-invalid",
              {{"deviceId", device.id},
               {"deviceName", device.name},
               {"reason", verdict.message},
               {"source", "corvane-auth"},
               {"status", "invalid"}});
    emit_boot_status(sessions_->events(), device.id, device.name, "invalid_credentials",
                     verdict.message);
  }
  agent_invalid_reported_ = true;
}

void DeviceSession::boot_wait() {
  // Before the broker has answered no metadata can have come.
  if (!connack_seen_ || boot_.agent_session_ok ||
      (boot_.login_seen && boot_.version_seen && boot_.app_id_seen)) {
    return;
  }
  const Clock::TimePoint now = clock_.now();
  if (now - cycle_started_at_ <= std::chrono::seconds(timings().boot_validation_seconds)) return;
  const std::string missing = boot_.login_seen ? "" : std::string(k_topic_login);
  say("[MQTT][BOOT] Waiting for {} metadata: {}", own_id_, missing);
  emit_boot_status(sessions_->events(), own_id_, own_name_, "waiting_for_login_metadata",
                   "Waiting for unit boot metadata: " + missing);
  // The unsubscribe makes the following subscribe a new one, for which the broker sends the
  // retained value.
  for (const auto topic : k_boot_topics) {
    (void)client_->try_unsubscribe(std::string(topic));
    (void)client_->try_subscribe(std::string(topic), mqtt::QoS::at_most_once);
  }
  // Restarts the wait, so the request is not repeated at each call: with a limit of 10 s, asking
  // at 11 s puts the next one after 21 s. It also renews the grace that saved_device_pass gives
  // incomplete records.
  cycle_started_at_ = now;
}

}  // namespace corvane::sessions
