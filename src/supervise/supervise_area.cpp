/*
 * Ties the supervision tasks to the host and the sessions. Registration builds the one shared
 * `Supervision` object, installs hooks on the sessions and hands the host functions that start the
 * tasks later; it starts no loop itself. The sessions area must be registered first, and the
 * object must be in the area state before a start function or command runs, since they all look it
 * up there. The long-running loops live in `tasks` and stop through its token, while sweeps and
 * reconnect waiters run in `sweep_tasks`.
 */
#include "supervise/supervise_area.hpp"

#include <stdexcept>

#include <boost/asio/post.hpp>

#include "auth/otg_unit.hpp"
#include "core/console_lines.hpp"
#include "groups/accessors.hpp"
#include "groups/groups_service.hpp"
#include "platform/connection_settings.hpp"
#include "sessions/broker_options.hpp"
#include "sessions/connect_device_broker.hpp"
#include "sessions/network_availability.hpp"
#include "supervise/connection_supervisor.hpp"
#include "supervise/network_sweep.hpp"
#include "supervise/otg_monitor.hpp"
#include "supervise/security_audit.hpp"
#include "supervise/stall_detector.hpp"

namespace corvane::supervise {
namespace {

using boost::asio::awaitable;
using host::CommandCall;
using host::CommandOutcome;

std::shared_ptr<Supervision> supervision_of(host::AreaContext& context) {
  auto supervision = context.state().find<Supervision>();
  // Absence means a wrong registration order, a programming error, so it throws instead of
  // returning a command error.
  if (!supervision) throw std::logic_error("the supervision area is not registered");
  return supervision;
}

void start_connection_supervisors(host::AreaContext& context) {
  auto s = supervision_of(context);
  say("[SUPERVISOR] Starting connection supervisors...");
  // These numbers are only printed. The 15 and 5 repeat the stall detector's threshold and
  // interval and must be changed together with them.
  say("[SUPERVISOR] Config: health_check={}s, stall_threshold={}s, supervisor_interval={}s, "
      "cache_cleanup={}s",
      2, 15, 5, 30);
  auto connections = context.state().find<sessions::DeviceConnections>();
  // Without device connections none of the three supervisors starts.
  if (!connections) return;
  auto& events = context.events();
  const auto executor = context.runtime().executor();
  // `events` is captured by reference and must outlive the task; the connections are shared and
  // the token is copied.
  s->tasks.spawn(executor, [connections, &events, token = s->tasks.token()] {
    return health_monitor_task(connections, events, token);
  });
  s->tasks.spawn(executor, [connections, token = s->tasks.token()] {
    return cache_cleanup_task(connections, token);
  });
  auto sessions = s->sessions;
  auto groups_service = context.state().find<groups::GroupsService>();
  auto blocking = context.runtime().blocking_executor();
  // The reconnect lambda is itself a coroutine and reads its captured `sessions` through the
  // lambda object after suspending. That object lives in this context, so the context has to stay
  // alive during a reconnect; the detector task's shared pointer sees to that.
  auto stall = std::make_shared<StallDetectorContext>(StallDetectorContext{
      sessions, s->network,
      [sessions](records::Device device) -> awaitable<Status> {
        // Copied before the call: arguments are evaluated in no fixed order, so reading the
        // address beside `std::move(device)` could find it already moved away.
        std::string broker = device.ip_address;
        co_return co_await sessions::connect_device_broker(sessions, std::move(device),
                                                           std::move(broker));
      },
      [groups_service, blocking](const std::string& device_id) {
        if (!groups_service) return;
        // A groups-file write: on the blocking pool, not waited for.
        boost::asio::post(blocking, [groups_service, device_id] {
          groups::DeviceMetadataUpdate update;
          update.connected = false;
          if (auto done = groups::update_device_metadata(*groups_service, device_id, update); !done)
            say("[SUPERVISOR] Disconnect metadata update failed for {}: {}", device_id,
                done.error());
        });
      },
      s->sweep_tasks});
  s->tasks.spawn(executor,
                 [stall, token = s->tasks.token()] { return stall_detector_task(stall, token); });
  say("[SUPERVISOR] All supervisors started");
}

void start_network_monitor(host::AreaContext& context) {
  auto s = supervision_of(context);
  // The handler is stored inside the supervision object, so a strong pointer in it would form a
  // cycle and the object would never be freed.
  std::weak_ptr<Supervision> weak = s;
  NetworkReconnectHandler handler = [weak](ReconnectScope scope) -> awaitable<void> {
    // The locked pointer stays in the coroutine's frame, which keeps the sessions and the task
    // group alive until the sweep returns.
    auto supervision = weak.lock();
    if (!supervision) co_return;
    co_await network_monitor_sweep(supervision->sessions, scope, supervision->sweep_tasks);
  };
  // Must come before `handler()` is dereferenced below, which reads back the handler set here.
  s->reconnect.set_handler(handler);
  say("[NETWORK_MONITOR] Starting cross-platform network monitor (poll interval: {}s)", 3);
  const auto executor = context.runtime().executor();
  auto request = [weak, handler = *s->reconnect.handler()](std::string reason) {
    if (auto supervision = weak.lock())
      supervision->reconnect.request_network_reconnect(handler, std::move(reason));
  };
  // Once the supervision is gone this answers zero, as if a reconnect had just been triggered.
  auto since_last_trigger = [weak] {
    auto supervision = weak.lock();
    return supervision ? supervision->reconnect.since_last_trigger() : Clock::Duration::zero();
  };
  // A `network_source` set on the supervision replaces the system's own. Both tasks below share
  // this one context, and therefore the same flag and the same trigger functions.
  auto monitor = std::make_shared<NetworkMonitorContext>(NetworkMonitorContext{
      s->sessions->clock(), context.events(), s->network, request, since_last_trigger,
      s->network_source ? s->network_source() : system_network_source(executor), s->tasks.token()});
  s->tasks.spawn(executor, [monitor] { return interface_watch_task(monitor); });
  s->tasks.spawn(executor, [monitor] { return network_poll_task(monitor); });
}

void start_otg(host::AreaContext& context) {
  auto s = supervision_of(context);
  // The context refers to `otg_online` itself rather than a copy, so what the probe loop stores is
  // what "get_otg_device_status" reads. The broker options are built anew on each call, not once
  // at the start.
  auto monitor = std::make_shared<OtgMonitorContext>(OtgMonitorContext{
      s->sessions->clock(), context.events(), context.runtime().executor(), s->otg_address,
      [](const std::string& id, std::string host, std::uint16_t port) {
        return sessions::process_broker_material().build_mqtt_options(id, std::move(host), port);
      },
      [](AuditSeverity severity, std::string_view type, std::string_view message) {
        audit_otg_event(severity, type, message);
      },
      s->otg_online, s->tasks.token()});
  start_otg_monitor(monitor, s->tasks, [] { cleanup_security_audit(); });
}

// A command with nothing to return answers null on success.
CommandOutcome null_or_error(const Status& status) {
  if (!status) return host::command_error(status.error());
  return host::Value(nullptr);
}

void register_commands(host::CommandRegistry& registry) {
  registry.add_task("get_device_mqtt_health", [](CommandCall& call) -> awaitable<CommandOutcome> {
    std::string device_id = call.args.text("deviceId");
    auto s = supervision_of(call.context);
    auto snapshot = build_diagnostics_snapshot(*s->sessions, s->lookup, device_id);
    if (!snapshot) co_return host::command_error(snapshot.error());
    co_return std::move(*snapshot);
  });
  // Answers from the flag the monitor last stored; no probe is made, so the call does not wait for
  // the unit.
  registry.add_sync("get_otg_device_status", [](CommandCall& call) -> CommandOutcome {
    return host::Value(supervision_of(call.context)->otg_online.load());
  });
  registry.add_sync("start_device_discovery", [](CommandCall& call) -> CommandOutcome {
    return null_or_error(supervision_of(call.context)->discovery.start_mdns_browse());
  });
  registry.add_sync("stop_device_discovery", [](CommandCall& call) -> CommandOutcome {
    return null_or_error(supervision_of(call.context)->discovery.stop_mdns_browse());
  });
}

}  // namespace

void register_supervise_area(host::AreaContext& context, host::CommandRegistry& registry) {
  auto sessions = context.state().find<sessions::MqttSessions>();
  if (!sessions) throw std::logic_error("the supervision area needs the sessions area first");
  auto s = std::make_shared<Supervision>(sessions, context.events(), context.runtime().executor());
  // The USB unit's address: the one the auth area uses, from the connection settings.
  auto otg = context.state().find<auth::OtgUnit>();
  if (!otg) {
    otg = auth::otg_unit_from_settings(platform::connection_settings());
    context.state().manage(otg);
  }
  s->otg_address = otg->otg_device_ip();
  if (auto groups_service = context.state().find<groups::GroupsService>()) {
    // The store's one parsed copy of the groups answers: nothing of the other saved
    // devices is copied, and a unit saved since the last look is found.
    s->lookup = [groups_service](const std::string& id) -> std::optional<records::Device> {
      auto saved = groups_service->store().load_saved_groups();
      // Groups that cannot be loaded give the same answer as an unknown device: none. A found
      // device is returned as a copy, independent of the loaded groups.
      if (!saved) return std::nullopt;
      if (const records::Device* device = (*saved)->find_device(id)) return *device;
      return std::nullopt;
    };
  }
  // From here on `supervision_of` succeeds for the start functions and commands.
  context.state().manage(s);

  // The sessions consult the monitor's verdict before they reconnect, beside the
  // sessions' own flag (which others may clear).
  std::weak_ptr<Supervision> weak = s;
  auto shared_flag = context.state().find<sessions::NetworkAvailability>();
  // Both flags must agree: if the shared one says available and the monitor says not, the answer
  // is false. With no shared flag or no supervision left, that side does not object. The pointer
  // is weak because the supervision holds the sessions, and a strong one in their hook would close
  // a cycle.
  sessions->hooks().network_available = [weak, shared_flag] {
    if (shared_flag && !shared_flag->available()) return false;
    auto supervision = weak.lock();
    return !supervision || supervision->network.get();
  };
  // The sessions' shutdown ends the background tasks at their next wait.
  auto& hooks = sessions->connections().task_hooks;
  // The hook installed earlier is kept and run first, so chaining this one does not lose its
  // cancellations.
  hooks.cancel_background_tasks = [weak, previous = hooks.cancel_background_tasks] {
    if (previous) previous();
    if (auto supervision = weak.lock()) supervision->tasks.cancel();
  };

  host::ShellServices& services = context.services();
  // Only stored here; the tasks start when the host calls these functions.
  services.start_connection_supervisors = start_connection_supervisors;
  services.start_network_monitor = start_network_monitor;
  services.start_otg_monitor = start_otg;
  services.on_window_focused = [](host::AreaContext& c) {
    supervision_of(c)->reconnect.on_window_focused();
  };
  register_commands(registry);
}

}  // namespace corvane::supervise
