/*
 * Signs a unit in with a recovery code and then brings the saved record and the running session
 * into line with it. The order matters: the record is edited only after the sign-in has succeeded
 * and a user name is known, and the old session is dealt with only after the record is saved. A
 * failure along the way returns at once, so an unsuccessful sign-in leaves the device's name,
 * address and login as they were.
 */
#include "connect/re_sign_in.hpp"

#include <cstdio>

#include "connect/agent_devices.hpp"
#include "connect/device_records.hpp"
#include "connect/session_handover.hpp"
#include "groups/accessors.hpp"
#include "records/text_trim.hpp"

namespace corvane::connect {
namespace {

using boost::asio::awaitable;

// An optional value as the log lines show it: None, Some("text"), Some(true).
std::string shown(const std::optional<std::string>& value) {
  return value ? "Some(\"" + *value + "\")" : "None";
}
std::string shown(const std::optional<bool>& value) {
  return value ? std::string("Some(") + (*value ? "true" : "false") + ")" : "None";
}

}  // namespace

awaitable<Result<std::string>> re_sign_in_with_otrc(ConnectServices& services, ReSignIn request) {
  if (records::trim_white_space(request.ip_address).empty()) {
    co_return Err(std::string("IP address is required"));
  }
  // The code is used trimmed; the address is trimmed only for the blank test and passed on as
  // given.
  std::string code(records::trim_white_space(request.code));
  if (code.empty()) co_return Err(std::string("Recovery code is required"));
  if (!services.auth) co_return Err(auth_unavailable_text());
  auto signed_in =
      co_await services.auth->otrc_login(request.ip_address, std::move(code), std::nullopt);
  if (!signed_in) co_return Err(signed_in.error().message);
  // A reply without an error is not enough: any status but "ok" stops here, before the record is
  // touched.
  if (signed_in->status != "ok") {
    co_return Err(std::string("OTRC login did not establish a session"));
  }
  std::printf("[RE_SIGN_IN_OTRC] OTRC login result - username: %s, otrc_bypassed: %s\n",
              shown(signed_in->username).c_str(), shown(signed_in->otrc_bypassed).c_str());

  // Must be read before the update, which overwrites the saved user name and address that are
  // needed below.
  const std::optional<records::Device> existing =
      co_await find_saved_device(services, request.device_id);
  const std::string existing_user = existing ? existing->username.value_or("") : "";
  const std::optional<std::string> old_address =
      existing ? std::optional(existing->ip_address) : std::nullopt;
  std::printf("[RE_SIGN_IN_OTRC] Existing device username: '%s'\n", existing_user.c_str());

  // The saved name steps in only when the unit reports none at all. A reported name of blanks is
  // not replaced: it trims to nothing and ends in the error below.
  const std::string username(
      records::trim_white_space(signed_in->username.value_or(existing_user)));
  std::printf("[RE_SIGN_IN_OTRC] Resolved username: '%s'\n", username.c_str());
  if (username.empty()) {
    co_return Err(std::string("OTRC login succeeded but username was not returned"));
  }

  // Filled by position, so the order must follow DeviceEdit's fields; most are strings, and a
  // swapped pair would still compile. The empty optional is the password, which clears the saved
  // one.
  DeviceEdit edit{request.group_id,        request.device_id, request.name,
                  request.ip_address,      username,          std::nullopt,
                  request.temperature_unit};
  groups::GroupsService& store = *services.groups;
  // Capturing by reference works because this coroutine stays suspended, with `edit` in its frame,
  // until the work is done.
  const Status updated =
      co_await services.blocking([&store, &edit] { return update_device_record(store, edit); });
  if (!updated) co_return Err(updated.error());
  std::printf("[RE_SIGN_IN_OTRC] Device updated with username: '%s'\n", username.c_str());
  // Read back for the log line only; a device not found here does not stop the sign-in.
  if (const auto saved = co_await find_saved_device(services, request.device_id)) {
    std::printf("[RE_SIGN_IN_OTRC] Device record after update - username: %s\n",
                shown(saved->username).c_str());
  }

  co_await record_sign_in(services, request.device_id, request.ip_address,
                          records::AuthMode::corvane_auth, !signed_in->must_change_password);

  // Runs also when the address has not changed, since the session there was opened with the
  // earlier login.
  if (old_address) {
    // Read again after the update, so that the search for other devices goes by the addresses as
    // now saved.
    const records::GroupsData now = co_await read_groups_or_empty(services);
    Handover handover{request.device_id, *old_address, true, true};
    // The edited device itself is left out of the search. If a second device is saved at the old
    // address, the session stays and only the edited device's link state is removed.
    handover.tear_down = !groups::find_other_device_at_ip(now, *old_address, request.device_id);
    co_await hand_over_device(services, now, handover);
  }
  co_return username;
}

}  // namespace corvane::connect
