/*
 * Gives each agent request a typed function that packs its arguments into a JSON payload and hands
 * the method name, token and payload to call_with_session, whose Reply is returned untouched. No
 * argument is checked and no state is kept here. Optional fields are left out rather than sent as
 * null, so a missing value and an empty one look different to the unit. The key names are part of
 * the conversation with the agent and differ between requests, so they cannot be unified on this
 * side alone.
 */
#include "auth/methods.hpp"

namespace corvane::auth {

namespace {

// Adds the key only when there is a value; a given empty string is written as "".
void put_opt(Json& payload, const char* key, const OptText& value) {
  if (value) payload[key] = *value;
}

}  // namespace

Reply rpc_get_user(const TransportPtr& t, const std::string& token, const std::string& id) {
  // The doubled braces make an object, {"id": ...}. With single braces the same two strings would
  // become the array ["id", ...].
  return call_with_session(t, "getUser", token, Json{{"id", id}});
}

Reply rpc_change_password(const TransportPtr& t, const std::string& token,
                          const std::string& new_password, const OptText& current_password) {
  // newPassword is sent in every case; without a current password it is the only key.
  Json payload = {{"newPassword", new_password}};
  put_opt(payload, "currentPassword", current_password);
  return call_with_session(t, "changePassword", token, std::move(payload));
}

Reply rpc_change_pin(const TransportPtr& t, const std::string& token, const std::string& new_pin,
                     const OptText& current_password, const OptText& current_pin) {
  // The two current values are independent: neither, one or both may go out, and nothing here
  // insists on either.
  Json payload = {{"newPin", new_pin}};
  put_opt(payload, "currentPassword", current_password);
  put_opt(payload, "currentPin", current_pin);
  return call_with_session(t, "changePin", token, std::move(payload));
}

Reply rpc_enable_2fa(const TransportPtr& t, const std::string& token) {
  return call_with_session(t, "enable2fa", token);
}

Reply rpc_confirm_2fa(const TransportPtr& t, const std::string& token, const std::string& code) {
  return call_with_session(t, "confirm2fa", token, Json{{"code", code}});
}

Reply rpc_disable_2fa(const TransportPtr& t, const std::string& token,
                      const std::string& password) {
  return call_with_session(t, "disable2fa", token, Json{{"password", password}});
}

Reply rpc_decline_2fa(const TransportPtr& t, const std::string& token) {
  return call_with_session(t, "decline2fa", token);
}

Reply rpc_resync_2fa(const TransportPtr& t, const std::string& token, const std::string& code1,
                     const std::string& code2) {
  return call_with_session(t, "resync2fa", token, Json{{"code1", code1}, {"code2", code2}});
}

Reply rpc_admin_reset_2fa(const TransportPtr& t, const std::string& token,
                          const std::string& target_user, const std::string& password) {
  // The account goes under targetUser here, but under user in the delete and reactivate requests.
  return call_with_session(t, "adminReset2fa", token,
                           Json{{"targetUser", target_user}, {"password", password}});
}

Reply rpc_list_users(const TransportPtr& t, const std::string& token) {
  return call_with_session(t, "listUsers", token);
}

// The payload must arrive complete, since it is moved on without a look at its fields. A caller
// that may send again has to pass a copy, as with_fields does.
Reply rpc_create_user(const TransportPtr& t, const std::string& token, Json payload) {
  return call_with_session(t, "createUser", token, std::move(payload));
}

Reply rpc_update_user(const TransportPtr& t, const std::string& token, Json payload) {
  return call_with_session(t, "updateUser", token, std::move(payload));
}

Reply rpc_delete_user(const TransportPtr& t, const std::string& token, const std::string& user,
                      std::optional<bool> cascade) {
  Json payload = {{"user", user}};
  // Three cases reach the unit: no cascade key, false, or true. Writing false for an absent value
  // would merge the first two.
  if (cascade) payload["cascade"] = *cascade;
  return call_with_session(t, "deleteUser", token, std::move(payload));
}

Reply rpc_reactivate_user(const TransportPtr& t, const std::string& token,
                          const std::string& user) {
  return call_with_session(t, "reactivateUser", token, Json{{"user", user}});
}

Reply rpc_hard_delete_user(const TransportPtr& t, const std::string& token,
                           const std::string& user) {
  return call_with_session(t, "hardDeleteUser", token, Json{{"user", user}});
}

Reply rpc_export_users(const TransportPtr& t, const std::string& token,
                       const std::string& passphrase) {
  return call_with_session(t, "exportUsers", token, Json{{"passphrase", passphrase}});
}

Reply rpc_import_users(const TransportPtr& t, const std::string& token,
                       const std::string& passphrase, Json envelope) {
  Json payload = Json::object();
  payload["passphrase"] = passphrase;
  // A null envelope still gets its key, {"envelope": null}, unlike the optional fields elsewhere.
  // The move avoids copying what may be a large tree.
  payload["envelope"] = std::move(envelope);
  return call_with_session(t, "importUsers", token, std::move(payload));
}

Reply rpc_generate_otrc(const TransportPtr& t, const std::string& token) {
  return call_with_session(t, "generateOtrc", token);
}

Reply rpc_remaining_otrc(const TransportPtr& t, const std::string& token) {
  return call_with_session(t, "remainingOtrc", token);
}

Reply rpc_admin_set_temporary_password(const TransportPtr& t, const std::string& token,
                                       const std::string& target_user,
                                       const std::string& temporary_password) {
  // Uses the same temporaryPassword key as createUser, with the account under targetUser as in
  // adminReset2fa.
  return call_with_session(
      t, "adminSetTemporaryPassword", token,
      Json{{"targetUser", target_user}, {"temporaryPassword", temporary_password}});
}

}  // namespace corvane::auth
