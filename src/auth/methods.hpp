/*
 * Declares the awaited calls through which the command code reaches a unit's agent once it holds a
 * connected transport and a session token. The token goes in with each call and no state is kept
 * here, so choosing, renewing and wiping the session is the caller's part. Strings come in by
 * reference and an awaitable starts only when awaited, so the arguments must stay alive until the
 * reply has arrived.
 */
#pragma once
// The agent's session methods: each sends {"sessionToken", "payload"} with the 8 s
// time-out and hands the reply back unparsed. Optional fields left unset are left out.
#include <optional>
#include <string>

#include "auth/transport.hpp"

namespace corvane::auth {

using Reply = asio::awaitable<RpcResult<Json>>;
using OptText = std::optional<std::string>;

Reply rpc_get_user(const TransportPtr& t, const std::string& token, const std::string& id);
// The construction reset leaves current_password unset, as the administrator's password is lost
// and its session comes from "soloStartupReset"; the user's own change passes on whatever was
// typed.
Reply rpc_change_password(const TransportPtr& t, const std::string& token,
                          const std::string& new_password, const OptText& current_password);
Reply rpc_change_pin(const TransportPtr& t, const std::string& token, const std::string& new_pin,
                     const OptText& current_password, const OptText& current_pin);
Reply rpc_enable_2fa(const TransportPtr& t, const std::string& token);
Reply rpc_confirm_2fa(const TransportPtr& t, const std::string& token, const std::string& code);
Reply rpc_disable_2fa(const TransportPtr& t, const std::string& token, const std::string& password);
Reply rpc_decline_2fa(const TransportPtr& t, const std::string& token);
Reply rpc_resync_2fa(const TransportPtr& t, const std::string& token, const std::string& code1,
                     const std::string& code2);
Reply rpc_admin_reset_2fa(const TransportPtr& t, const std::string& token,
                          const std::string& target_user, const std::string& password);
Reply rpc_list_users(const TransportPtr& t, const std::string& token);
// The payload is taken by value, so a caller that has no more use for it can move it in.
Reply rpc_create_user(const TransportPtr& t, const std::string& token, Json payload);
Reply rpc_update_user(const TransportPtr& t, const std::string& token, Json payload);
// cascade has three states: unset leaves the field out, which is not the same request as an
// explicit false.
Reply rpc_delete_user(const TransportPtr& t, const std::string& token, const std::string& user,
                      std::optional<bool> cascade);
Reply rpc_reactivate_user(const TransportPtr& t, const std::string& token, const std::string& user);
Reply rpc_hard_delete_user(const TransportPtr& t, const std::string& token,
                           const std::string& user);
Reply rpc_export_users(const TransportPtr& t, const std::string& token,
                       const std::string& passphrase);
Reply rpc_import_users(const TransportPtr& t, const std::string& token,
                       const std::string& passphrase, Json envelope);
Reply rpc_generate_otrc(const TransportPtr& t, const std::string& token);
Reply rpc_remaining_otrc(const TransportPtr& t, const std::string& token);
Reply rpc_admin_set_temporary_password(const TransportPtr& t, const std::string& token,
                                       const std::string& target_user,
                                       const std::string& temporary_password);

}  // namespace corvane::auth
