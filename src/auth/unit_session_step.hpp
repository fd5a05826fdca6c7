#pragma once
// The shared step of the commands that act on a unit for the user signed in to it: the
// unit's session is ensured (cached, or renewed silently from the stored device token),
// one request is made with it, and a reply saying that the session is no longer valid
// drops the cached session. Read-only requests then try once more with a renewed
// session; requests that change something never go out twice.
//
//   auto reply = co_await run_with_unit_session(auth, ip, RetryOnce::yes,
//       [](const TransportPtr& t, const std::string& token) { return rpc_list_users(t, token); });
//   if (!reply) reject(reply.error());   // {code, message}
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "auth/auth_errors.hpp"
#include "auth/transport.hpp"

namespace corvane::auth {

class AuthClient;

enum class RetryOnce : bool { no = false, yes = true };

// One session method with the unit's transport and session token. It may be called twice
// (the retry), so it keeps its own copy of the fields it sends.
using SessionRequest =
    std::function<asio::awaitable<RpcResult<Json>>(const TransportPtr&, const std::string&)>;

// The unit's reply as received, or the AuthError of the session, the transport or the
// unit. Completes when the (last) request has its answer; takes no lock of its own; any
// worker thread.
asio::awaitable<AuthResult<Json>> run_with_unit_session(AuthClient& auth, const std::string& ip,
                                                        RetryOnce retry,
                                                        const SessionRequest& request);

}  // namespace corvane::auth
