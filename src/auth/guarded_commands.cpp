// The commands that make one request to a unit's agent on behalf of the user signed in
// to it, each through the shared session step: user administration, the export and
// import of users, recovery codes and two-factor set-up. The unit judges roles, rights
// and field values; the commands pass its reply through unchanged.
#include <array>

#include "auth/auth_client.hpp"
#include "auth/auth_commands.hpp"
#include "auth/command_answers.hpp"
#include "auth/json_wipe.hpp"
#include "auth/methods.hpp"
#include "auth/unit_session_step.hpp"

namespace corvane::auth {

namespace {

using host::Args;
using Text = Wiped<std::string>;

// One table row. The builder is a plain function pointer, so it can hold no state of its own;
// whatever a request needs has to be captured by the SessionRequest it returns.
struct GuardedCommand {
  std::string_view name;
  // Yes for the four rows that ask for data (listUsers, getUser, exportUsers, remainingOtrc), no
  // for the other fourteen, where a second send could act on the unit twice.
  RetryOnce retry;
  // The request built from the call's arguments; it keeps its own copy of every field.
  SessionRequest (*request)(const Args& args);
};

// Writes all five keys every time, unlike update_user_fields, which leaves out what was not given.
Json create_user_fields(const records::CreateUserPayload& p) {
  Json fields = Json::object();
  fields["username"] = p.username;
  fields["role"] = p.role;
  fields["firstName"] = p.first_name;
  fields["lastName"] = p.last_name;
  // The record's password travels under the key temporaryPassword; an update sends its own under
  // password.
  fields["temporaryPassword"] = p.password;
  return fields;
}

// `username` names the account; each other field only when it is given.
Json update_user_fields(const records::UpdateUserPayload& p) {
  Json fields = Json::object();
  fields["username"] = p.username;
  // An absent value leaves its key out, but an empty string that was given is still sent. With
  // only a new role given, the object holds two keys, username and role.
  auto put = [&fields](const char* key, const std::optional<std::string>& value) {
    if (value) fields[key] = *value;
  };
  put("newUsername", p.new_username);
  put("role", p.role);
  put("password", p.password);
  put("pin", p.pin);
  put("firstName", p.first_name);
  put("lastName", p.last_name);
  return fields;
}

// Serves the requests whose fields form one JSON object. The closure keeps the object in a Wiped
// holder, and since `method` takes its Json by value, each send gets a fresh copy and the held one
// stays whole for a possible second send.
SessionRequest with_fields(Json fields,
                           Reply (*method)(const TransportPtr&, const std::string&, Json)) {
  return [fields = Wiped<Json>(std::move(fields)), method](
             const TransportPtr& t, const std::string& token) { return method(t, token, *fields); };
}

// Each row nests two lambdas: the outer one reads the arguments, the inner one sends and leaves
// its captures unchanged, so it can run again. The array size must equal the number of rows; a
// larger size would add rows with an empty name and a null builder, which the registration loop
// would still register.
const std::array<GuardedCommand, 18> k_guarded_commands = {{
    // ---- user administration ----
    {"corvane_auth_list_users", RetryOnce::yes,
     [](const Args&) -> SessionRequest {
       // The outer lambda must name SessionRequest as its return type. Otherwise it would return
       // the inner closure's own type and not convert to the function pointer in GuardedCommand.
       // Rows that return with_fields already have the right type.
       return
           [](const TransportPtr& t, const std::string& token) { return rpc_list_users(t, token); };
     }},
    {"corvane_auth_get_user", RetryOnce::yes,
     [](const Args& a) -> SessionRequest {
       return [id = a.text("userId")](const TransportPtr& t, const std::string& token) {
         return rpc_get_user(t, token, id);
       };
     }},
    {"corvane_auth_create_user", RetryOnce::no,
     [](const Args& a) {
       // The record is a temporary that ends with this statement; create_user_fields has copied
       // its fields by then.
       return with_fields(create_user_fields(a.record<records::CreateUserPayload>("payload")),
                          rpc_create_user);
     }},
    {"corvane_auth_update_user", RetryOnce::no,
     [](const Args& a) {
       return with_fields(update_user_fields(a.record<records::UpdateUserPayload>("payload")),
                          rpc_update_user);
     }},
    {"corvane_auth_delete_user", RetryOnce::no,
     [](const Args& a) -> SessionRequest {
       // The optional is captured as it is, so "not given" stays distinct from false up to
       // rpc_delete_user.
       return [user = a.text("username"), cascade = a.optional_boolean("cascade")](
                  const TransportPtr& t, const std::string& token) {
         return rpc_delete_user(t, token, user, cascade);
       };
     }},
    {"corvane_auth_hard_delete_user", RetryOnce::no,
     [](const Args& a) -> SessionRequest {
       return [user = a.text("username")](const TransportPtr& t, const std::string& token) {
         return rpc_hard_delete_user(t, token, user);
       };
     }},
    {"corvane_auth_reactivate_user", RetryOnce::no,
     [](const Args& a) -> SessionRequest {
       return [user = a.text("username")](const TransportPtr& t, const std::string& token) {
         return rpc_reactivate_user(t, token, user);
       };
     }},
    {"corvane_auth_admin_set_temporary_password", RetryOnce::no,
     [](const Args& a) -> SessionRequest {
       // The account name is kept as a plain string, while the password goes into a Text, so every
       // copy of the closure overwrites its own password when destroyed.
       return [target = a.text("targetUser"), password = Text(a.text("temporaryPassword"))](
                  const TransportPtr& t, const std::string& token) {
         return rpc_admin_set_temporary_password(t, token, target, *password);
       };
     }},
    {"corvane_auth_admin_reset_2fa", RetryOnce::no,
     [](const Args& a) -> SessionRequest {
       return [target = a.text("targetUser"), password = Text(a.text("password"))](
                  const TransportPtr& t, const std::string& token) {
         return rpc_admin_reset_2fa(t, token, target, *password);
       };
     }},
    // ---- export and import of users ----
    {"corvane_auth_export_users", RetryOnce::yes,
     [](const Args& a) -> SessionRequest {
       return [passphrase = Text(a.text("passphrase"))](const TransportPtr& t,
                                                        const std::string& token) {
         return rpc_export_users(t, token, *passphrase);
       };
     }},
    {"corvane_auth_import_users", RetryOnce::no,
     [](const Args& a) -> SessionRequest {
       // The envelope is the units' own: carried unchanged, JSON null included.
       return
           [passphrase = Text(a.text("passphrase")), envelope = Wiped<Json>(a.value("envelope"))](
               const TransportPtr& t, const std::string& token) {
             // rpc_import_users takes the envelope by value and moves from that copy; the captured
             // one stays intact until it is wiped.
             return rpc_import_users(t, token, *passphrase, *envelope);
           };
     }},
    // ---- recovery codes ----
    {"corvane_auth_generate_otrc", RetryOnce::no,
     [](const Args&) -> SessionRequest {
       return [](const TransportPtr& t, const std::string& token) {
         return rpc_generate_otrc(t, token);
       };
     }},
    {"corvane_auth_remaining_otrc", RetryOnce::yes,
     [](const Args&) -> SessionRequest {
       return [](const TransportPtr& t, const std::string& token) {
         return rpc_remaining_otrc(t, token);
       };
     }},
    // ---- two-factor set-up ----
    {"corvane_auth_enable_2fa", RetryOnce::no,
     [](const Args&) -> SessionRequest {
       return
           [](const TransportPtr& t, const std::string& token) { return rpc_enable_2fa(t, token); };
     }},
    {"corvane_auth_confirm_2fa", RetryOnce::no,
     [](const Args& a) -> SessionRequest {
       return [code = Text(a.text("code"))](const TransportPtr& t, const std::string& token) {
         return rpc_confirm_2fa(t, token, *code);
       };
     }},
    {"corvane_auth_disable_2fa", RetryOnce::no,
     [](const Args& a) -> SessionRequest {
       return
           [password = Text(a.text("password"))](const TransportPtr& t, const std::string& token) {
             return rpc_disable_2fa(t, token, *password);
           };
     }},
    {"corvane_auth_decline_2fa", RetryOnce::no,
     [](const Args&) -> SessionRequest {
       return [](const TransportPtr& t, const std::string& token) {
         return rpc_decline_2fa(t, token);
       };
     }},
    {"corvane_auth_resync_2fa", RetryOnce::no,
     [](const Args& a) -> SessionRequest {
       // Both codes have the same type, so swapping them would still compile; keep the order of
       // rpc_resync_2fa's parameters.
       return [code1 = Text(a.text("code1")), code2 = Text(a.text("code2"))](
                  const TransportPtr& t, const std::string& token) {
         return rpc_resync_2fa(t, token, *code1, *code2);
       };
     }},
}};

}  // namespace

void register_guarded_commands(host::CommandRegistry& registry) {
  for (const GuardedCommand& command : k_guarded_commands) {
    // The handler holds its own copy of the row. That is cheap, and the name in it views a string
    // literal, which lives as long as the program.
    registry.add_task(
        command.name, [command](host::CommandCall& call) -> asio::awaitable<host::CommandOutcome> {
          auto auth = auth_client_of(call);
          // Tested before any argument is read, so a missing client is reported even when the
          // arguments are bad too.
          if (!auth) co_return reject(auth_unavailable_error());
          const auto ip = call.args.text("ip");
          // Builds the request before the session step starts, so the arguments have been read by
          // then. Both ip and request live in the coroutine frame and outlast the co_await; the
          // secrets inside the request are wiped when the frame goes away.
          const SessionRequest request = command.request(call.args);
          co_return answer_reply(co_await run_with_unit_session(*auth, ip, command.retry, request));
        });
  }
}

}  // namespace corvane::auth
