/*
 * Connects the broker sessions to the auth client and the groups store by filling in callbacks, so
 * that the sessions code needs no direct call into either. link_sessions first installs the reader
 * and stamp for the broker material, then sets the session hooks, and last gives the groups
 * service its callbacks back into the sessions. The callbacks hold the services weakly and lock
 * them on each call, so a service that has gone leads to a fallback answer or no action, and no
 * callback keeps one alive.
 */
#include "app/areas/session_links.hpp"

#include "auth/auth_client.hpp"
#include "auth/renewal_guards.hpp"
#include "auth/session_validation.hpp"
#include "groups/accessors.hpp"
#include "groups/groups_service.hpp"
#include "groups/secured_items_file.hpp"
#include "sessions/broker_options.hpp"
#include "sessions/connect_device_broker.hpp"
#include "sessions/mqtt_sessions.hpp"

namespace corvane::app {
namespace {

// The switch has no default: a kind added to AuthValidationStatus needs its own case here, or the
// verdict keeps the kind it was constructed with. Code, message and retry delay are copied
// whatever the kind.
sessions::AgentVerdict agent_verdict(const auth::AuthValidationStatus& status) {
  using Kind = auth::AuthValidationStatus::Kind;
  using Verdict = sessions::AgentVerdict::Kind;
  sessions::AgentVerdict verdict;
  switch (status.kind) {
    case Kind::valid: verdict.kind = Verdict::valid; break;
    case Kind::invalid: verdict.kind = Verdict::invalid; break;
    case Kind::unavailable: verdict.kind = Verdict::unavailable; break;
    case Kind::rate_limited: verdict.kind = Verdict::rate_limited; break;
    case Kind::recovering: verdict.kind = Verdict::recovering; break;
  }
  verdict.code = status.error.code;
  verdict.message = status.error.message;
  verdict.retry_after_seconds = status.retry_after_seconds;
  return verdict;
}

// The auth client's side of the broker sessions: session roles, the stored-login check,
// background recovery and the transports.
void link_auth(sessions::SessionHooks& hooks, const std::weak_ptr<auth::AuthClient>& auth) {
  // A missing client and a client without a role for this address both come back as nullopt, so
  // the caller cannot tell them apart.
  hooks.session_role = [auth](const std::string& ip) -> std::optional<std::uint32_t> {
    auto client = auth.lock();
    if (!client) return std::nullopt;
    const auto rank = client->session_role(ip);
    if (!rank) return std::nullopt;
    return *rank;
  };
  // The address is taken by value so that it lives in the coroutine frame across the suspension.
  // The capture lives in the closure instead, so the hook must stay in place until the coroutine
  // has started and taken its lock.
  hooks.check_stored_login =
      [auth](std::string ip) -> boost::asio::awaitable<sessions::AgentVerdict> {
    auto client = auth.lock();
    if (!client) {
      co_return sessions::AgentVerdict{sessions::AgentVerdict::Kind::unavailable, "INTERNAL",
                                       "The authentication client is not running", 0};
    }
    // The local shared pointer keeps the client alive while the load, which gets it by reference,
    // is suspended.
    co_return agent_verdict(co_await auth::load_stored_auth_credentials(*client, ip));
  };
  hooks.recovery_running = [auth](const std::string& ip) {
    auto client = auth.lock();
    return client && client->is_recovery_running(ip);
  };
  hooks.recovery_blocked = [auth](const std::string& ip) {
    auto client = auth.lock();
    return client && client->is_recovery_blocked(ip);
  };
  hooks.cancel_background_recovery = [auth](const std::string& ip) {
    if (auto client = auth.lock()) client->cancel_background_recovery(ip);
  };
  hooks.invalidate_auth_transport = [auth](const std::string& ip, const std::string& reason) {
    if (auto client = auth.lock()) client->transports().invalidate(ip, reason);
  };
  // Without a client the address comes from the connection settings, so this hook has an answer
  // either way.
  hooks.otg_device_ip = [auth] {
    auto client = auth.lock();
    return client ? client->otg_device_ip() : platform::connection_settings().otg_address();
  };
}

// The saved device records, written on the blocking pool.
void link_groups(sessions::SessionHooks& hooks, host::AreaContext& context,
                 const std::weak_ptr<groups::GroupsService>& service) {
  // The context is captured by reference and must outlive the hook. The id and the update are
  // taken by value because the blocking write refers to them while this coroutine is suspended.
  hooks.update_device_metadata =
      [&context, service](std::string device_id,
                          records::DeviceMetadataUpdate update) -> boost::asio::awaitable<Status> {
    auto groups = service.lock();
    // With the groups service gone the update is dropped and a default Status is returned.
    if (!groups) co_return Status{};
    // The callable refers to this frame only: g++ 12 may destroy a temporary of a
    // co_await expression twice.
    auto write = [&groups, &device_id, &update] {
      return groups::update_device_metadata(*groups, device_id, update);
    };
    Status done = co_await context.runtime().run_blocking(write);
    co_return done;
  };
}

// Each broker item from the installation's secured items as their file holds them now,
// else from the connection settings. The broker material asks again only when the stamp
// of those files has changed.
sessions::MqttItemReader secured_item_reader() {
  auto fallback = sessions::settings_item_reader(platform::connection_settings());
  return [fallback](sessions::MqttItem item) -> Result<std::string> {
    const auto items = groups::current_secured_items();
    // If the secured items cannot be had, or there are none, the reader goes on to the connection
    // settings.
    if (items && *items) {
      // The cast carries the number over unchanged, so both enums must give the same item the same
      // value; renumbering one alone would open the wrong item.
      const auto kind = static_cast<groups::SecuredItemKind>(item);
      if ((*items)->items().contains(static_cast<std::uint8_t>(kind))) {
        auto opened = (*items)->open(kind);
        // An item that is present but cannot be opened is an error. It does not fall back to the
        // settings, which would hide the failure behind other material.
        if (!opened) return Err(opened.error());
        return std::string(reinterpret_cast<const char*>(opened->data()), opened->size());
      }
    }
    return fallback(item);
  };
}

// The item file and the certificate files of the settings: what the items come from.
sessions::MaterialStamp secured_item_stamp() {
  const auto& settings = platform::connection_settings();
  // The closure keeps a reference to the settings, which must therefore outlive it. The item path
  // is worked out again on each call, and stays empty in the list when it cannot be determined.
  return [&settings] {
    auto path = groups::secured_items_path(groups::process_environment());
    std::optional<std::filesystem::path> items;
    if (path) items = std::move(*path);
    return sessions::file_status_stamp(
        {items, settings.ca_file, settings.client_cert_file, settings.client_key_file});
  };
}

}  // namespace

void link_sessions(host::AreaContext& context) {
  // Installed before the lookup below, so the item reader is in place even when there are no
  // sessions to link.
  sessions::install_process_item_reader(secured_item_reader(), secured_item_stamp());
  auto sessions = context.state().find<sessions::MqttSessions>();
  if (!sessions) return;
  // If no auth client was registered, this weak pointer never locks and the hooks take their path
  // for a missing client.
  std::weak_ptr<auth::AuthClient> auth = context.state().find<auth::AuthClient>();
  sessions::SessionHooks& hooks = sessions->hooks();
  hooks.has_credentials = [auth](const records::Device& device) {
    auto client = auth.lock();
    const bool token_stored = client && client->store().has(device.ip_address);
    // Without a client no token counts as stored, but the record's own auth mode, user name and
    // password are still weighed.
    return auth::device_has_credentials(device.auth_mode, token_stored, device.username,
                                        device.password);
  };
  hooks.start_background_recovery = [auth](const records::Device& device) {
    if (auto client = auth.lock()) {
      (void)client->start_background_recovery(device.ip_address, device.username.value_or(""),
                                              device.password.value_or(""));
    }
  };
  // Combines the two separate hooks for cancelling recovery and invalidating the transport under
  // one lock, so both steps act on the same client.
  hooks.teardown_auth = [auth](const std::string& address, const std::string& reason) {
    if (auto client = auth.lock()) {
      client->cancel_background_recovery(address);
      client->transports().invalidate(address, reason);
    }
  };
  link_auth(hooks, auth);
  if (auto groups = context.state().find<groups::GroupsService>()) {
    link_groups(hooks, context, groups);
    // The groups service stores these callbacks, so a strong pointer here would keep the sessions
    // alive for as long as it does.
    std::weak_ptr<sessions::MqttSessions> weak = sessions;
    groups->live().teardown_broker = [weak](const std::string& address, const std::string& reason) {
      if (auto s = weak.lock()) sessions::teardown_broker_connection(s, address, reason);
    };
    groups->live().connection_task_exiting = [weak](const std::string& address) {
      if (auto s = weak.lock()) s->connection_tasks().on_connection_task_exiting(address);
    };
  }
}

}  // namespace corvane::app
