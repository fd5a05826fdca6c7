/*
 * Adds a unit's record once a session with its agent is established, then notes on the record how
 * it signs in. Both add paths check the session first, write the record through add_device_record,
 * and pass the id and address from the stored record to record_sign_in. That order matters: a
 * failed login leaves no record behind, while a failure after the add does not undo it. Store work
 * runs through services.blocking and is awaited step by step.
 */
#include "connect/agent_devices.hpp"

#include "groups/accessors.hpp"
#include "groups/commands.hpp"
#include "records/record.hpp"
#include "records/text_trim.hpp"

namespace corvane::connect {
namespace {

using boost::asio::awaitable;

}  // namespace

std::string auth_unavailable_text() { return "corvane-auth disabled"; }

awaitable<Result<host::Value>> add_device_record(ConnectServices& services,
                                                 records::AddDevicePayload payload) {
  groups::GroupsService& store = *services.groups;
  // The lambda borrows the payload by reference; it lives in this coroutine's frame, which stays
  // until the awaited work is done.
  co_return co_await services.blocking(
      [&store, &payload] { return groups::add_device(store, payload); });
}

std::string added_id(const host::Value& device) { return device.value("id", std::string()); }
std::string added_address(const host::Value& device) {
  return device.value("ip_address", std::string());
}

awaitable<void> record_sign_in(ConnectServices& services, const std::string& device_id,
                               const std::string& ip_address, records::AuthMode mode,
                               bool store_role) {
  groups::GroupsService& store = *services.groups;
  if (store_role && services.auth) {
    // With no session there is no rank, and the role is left as it is; the mode below is written
    // either way.
    if (auto rank = services.auth->session_role(ip_address)) {
      groups::DeviceMetadataUpdate update;
      update.role = static_cast<std::int32_t>(*rank);
      (void)co_await services.blocking([&store, &device_id, &update] {
        return groups::update_device_metadata(store, device_id, update);
      });
    }
  }
  (void)co_await services.blocking(
      [&store, &device_id, mode] { return groups::set_device_auth_mode(store, device_id, mode); });
}

awaitable<Result<host::Value>> add_device_with_otrc(ConnectServices& services,
                                                    records::AddDeviceOtrcPayload payload) {
  // The address is only tested for blankness and goes on untrimmed, while the code is trimmed
  // before use.
  if (records::is_blank(payload.ip_address)) co_return Err(std::string("IP address is required"));
  std::string code(records::trim_white_space(payload.code));
  if (code.empty()) co_return Err(std::string("Recovery code is required"));
  if (!services.auth) co_return Err(auth_unavailable_text());
  auto signed_in =
      co_await services.auth->otrc_login(payload.ip_address, std::move(code), std::nullopt);
  if (!signed_in) co_return Err(signed_in.error().message);
  if (signed_in->status != "ok") {
    co_return Err(std::string("OTRC login did not establish a session"));
  }
  // A missing name and one of only spaces both end as empty text and are refused; " admin "
  // becomes "admin".
  std::string username(records::trim_white_space(signed_in->username.value_or("")));
  if (username.empty()) {
    co_return Err(std::string("OTRC login succeeded but username was not returned"));
  }
  records::AddDevicePayload add{payload.group_id, payload.name, payload.ip_address,
                                std::move(username), std::nullopt};
  auto device = co_await add_device_record(services, std::move(add));
  if (!device) co_return Err(std::move(device).error());
  // When the password must still be changed, the role is not stored but the sign-in mode is.
  co_await record_sign_in(services, added_id(*device), added_address(*device),
                          records::AuthMode::corvane_auth, !signed_in->must_change_password);
  co_return std::move(*device);
}

awaitable<Result<host::Value>> add_device_with_corvane_session(ConnectServices& services,
                                                               records::AddDevicePayload payload) {
  // A console without an authentication client gets the same answer as one without a session for
  // the address.
  if (!services.auth || !services.auth->session_role(payload.ip_address)) {
    co_return Err("No valid Corvane-Auth session found for " + payload.ip_address +
                  ". Please sign in first.");
  }
  auto device = co_await add_device_record(services, std::move(payload));
  if (!device) co_return Err(std::move(device).error());
  co_await record_sign_in(services, added_id(*device), added_address(*device),
                          records::AuthMode::corvane_auth, true);
  co_return std::move(*device);
}

}  // namespace corvane::connect
