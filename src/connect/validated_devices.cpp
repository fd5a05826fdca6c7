/*
 * Runs the add and edit commands as coroutines that stop at the first error: check that both login
 * fields are present, prove the login, write the record, then note which authentication mode
 * proved it. An edit goes on to hand the old session over, pause, reload the stored record and
 * connect with it. Work on the groups store goes through services.blocking, and the login checks
 * arrive as callbacks in LoginChecks.
 */
#include "connect/validated_devices.hpp"

#include <cstdio>

#include "connect/agent_devices.hpp"
#include "connect/session_handover.hpp"
#include "groups/accessors.hpp"
#include "records/text_trim.hpp"
#include "sessions/connect_device_broker.hpp"

namespace corvane::connect {
namespace {

using boost::asio::awaitable;
using Kind = auth::DeviceSignInOutcome::Kind;

// The gap an edit leaves between handing over the old session and connecting again.
constexpr auto k_reconnect_pause = std::chrono::milliseconds(500);

// How a login was proved.
struct Proof {
  records::AuthMode mode = records::AuthMode::legacy;
};

// Trimming serves only this test: a username of spaces is refused, but one with spaces around it
// goes on untrimmed. A password of spaces passes, since only an empty one counts as missing.
std::optional<std::string> missing_login(const std::string& username, const std::string& password) {
  if (records::trim_white_space(username).empty()) return "Username is required for validation";
  if (password.empty()) return "Password is required for validation";
  return std::nullopt;
}

// A cached verdict, either way, settles the login without a live check. An undecided one, which is
// also the result when no cached callback is set, goes on to the live check.
awaitable<Status> legacy_check(const LoginChecks& checks, const std::string& ip,
                               const std::string& username, const std::string& password) {
  const CachedLogin cached =
      checks.cached ? checks.cached(ip, username, password) : CachedLogin::undecided;
  if (cached == CachedLogin::accepted) co_return Status{};
  if (cached == CachedLogin::refused) co_return Err(std::string(k_login_refused));
  co_return co_await validate_device_login(checks, ip, username, password);
}

// The agent's sign-in when the unit runs one, else the login record.
awaitable<Result<Proof>> prove_login(ConnectServices& services, const LoginChecks& checks,
                                     const std::string& ip, const std::string& username,
                                     const std::string& password, bool agent_known) {
  if (services.auth) {
    const auth::DeviceSignInOutcome outcome =
        co_await services.auth->sign_in_for_device(ip, username, password, agent_known);
    switch (outcome.kind) {
      case Kind::signed_in: co_return Proof{records::AuthMode::corvane_auth};
      case Kind::needs_second_factor: co_return Err(std::string(k_second_factor_needed));
      case Kind::failed: co_return Err(outcome.message);
      // The only outcome that falls through to the login record. A sign-in the agent failed is
      // final and is not tried again there.
      case Kind::not_applicable: break;
    }
  }
  const Status checked = co_await legacy_check(checks, ip, username, password);
  if (!checked) co_return Err(checked.error());
  co_return Proof{records::AuthMode::legacy};
}

}  // namespace

awaitable<Status> validate_device_login(const LoginChecks& checks, std::string ip,
                                        std::string username, std::string password) {
  // With no live check to ask, the login counts as refused, so nothing is stored unproved.
  if (!checks.live) co_return Err(std::string(k_login_refused));
  co_return co_await checks.live(std::move(ip), std::move(username), std::move(password));
}

awaitable<Result<host::Value>> add_device_validated(ConnectServices& services,
                                                    const LoginChecks& checks,
                                                    records::AddDevicePayload payload) {
  // An absent field becomes an empty string, so missing_login reports it like a blank one.
  const std::string username = payload.username.value_or("");
  const std::string password = payload.password.value_or("");
  if (auto missing = missing_login(username, password)) co_return Err(std::move(*missing));
  // The last argument is false because a unit being added has no saved mode to consult.
  auto proof =
      co_await prove_login(services, checks, payload.ip_address, username, password, false);
  if (!proof) co_return Err(std::move(proof).error());
  auto device = co_await add_device_record(services, std::move(payload));
  if (!device) co_return Err(std::move(device).error());
  // Id and address come from the added record, as the payload was moved away above. The last
  // argument is true only when the agent proved the login.
  co_await record_sign_in(services, added_id(*device), added_address(*device), proof->mode,
                          proof->mode == records::AuthMode::corvane_auth);
  co_return std::move(*device);
}

awaitable<Status> update_device_validated(ConnectServices& services, const LoginChecks& checks,
                                          DeviceEdit edit) {
  const std::string username = edit.username.value_or("");
  const std::string password = edit.password.value_or("");
  if (auto missing = missing_login(username, password)) co_return Err(std::move(*missing));
  groups::GroupsService& store = *services.groups;
  const std::string device_id = edit.device_id;
  // Read before the proof, because the saved mode tells the sign-in whether this unit is already
  // known to use the agent.
  const auto saved_mode = co_await services.blocking(
      [&store, &device_id] { return groups::get_device_auth_mode(store, device_id); });
  auto proof = co_await prove_login(services, checks, edit.ip_address, username, password,
                                    records::uses_corvane_auth(saved_mode));
  if (!proof) co_return Err(std::move(proof).error());

  // Must be read before the update overwrites it. If no saved device is found, it stays empty and
  // the handover is skipped.
  std::optional<std::string> old_address;
  if (const auto old = co_await find_saved_device(services, device_id)) {
    old_address = old->ip_address;
  }
  const Status updated =
      co_await services.blocking([&store, &edit] { return update_device_record(store, edit); });
  // A failed update returns here, before the stored mode or the live session is touched.
  if (!updated) co_return updated;
  const records::AuthMode mode = proof->mode;
  (void)co_await services.blocking(
      [&store, &device_id, mode] { return groups::set_device_auth_mode(store, device_id, mode); });

  if (old_address) {
    // Loaded after the update, so the handover sees the edited record.
    const records::GroupsData now = co_await read_groups_or_empty(services);
    const bool shared = groups::find_other_device_at_ip(now, *old_address, device_id);
    // A changed address leaves the old session to the devices still using it.
    const bool keep_old = shared && *old_address != edit.ip_address;
    if (!keep_old) {
      std::printf("[VALIDATE-UPDATE] Force disconnecting old connection for IP: %s\n",
                  old_address->c_str());
    }
    // Example with a device moved from address A to B: if another device still uses A, shared and
    // keep_old are true and both flags are false. If nobody else uses A, both are true. If the
    // address stays A and is shared, the flags are true and false.
    const Handover handover{device_id, *old_address, !keep_old, !shared};
    co_await hand_over_device(services, now, handover);
  }
  co_await services.sessions->clock().sleep_for(k_reconnect_pause);

  // Loaded again so that the connect uses the record as stored, not the edit's fields.
  auto after = co_await services.blocking([&store] { return store.load_parsed(); });
  if (!after) co_return Err(after.error());
  const records::Device* device = groups::find_device_by_id(*after, device_id);
  if (device == nullptr) co_return Err(std::string("Device not found after update"));
  // A copy of its own, which can be moved into the connect.
  records::Device saved = *device;
  std::string broker = edit.ip_address;
  co_return co_await sessions::connect_device_broker(services.sessions, std::move(saved),
                                                     std::move(broker));
}

}  // namespace corvane::connect
