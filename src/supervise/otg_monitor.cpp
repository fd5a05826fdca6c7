/*
 * The probe loop opens a short-lived MQTT connection to the configured address at each interval
 * and takes an accepted CONNACK as proof that the device is online. It compares the result with
 * the flag in the shared context and writes an audit entry and emits an event only when the two
 * differ. Probe failures that say more than "not there" are audited inside the probe itself. A
 * second task, started along with the loop, calls the given cleanup at a daily interval until
 * shutdown.
 */
#include "supervise/otg_monitor.hpp"

#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/console_lines.hpp"
#include "core/interval.hpp"
#include "mqtt/client.hpp"

namespace corvane::supervise {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr Clock::Duration k_probe_interval = std::chrono::seconds(3);
// As long as the interval, so a silent device can use up a whole period; the loop awaits each
// probe, so two never overlap.
constexpr Clock::Duration k_probe_limit = std::chrono::seconds(3);
// One day: 24 times 3,600 s.
constexpr Clock::Duration k_cleanup_interval = std::chrono::seconds(86'400);

// The refusal codes of an MQTT 3.1.1 CONNACK. Zero, which the caller passes when the error carries
// no code, gives "Unknown".
std::string_view return_code_name(std::uint8_t code) {
  switch (code) {
    case 1: return "RefusedProtocolVersion";
    case 2: return "BadClientId";
    case 3: return "ServiceUnavailable";
    case 4: return "BadUserNamePassword";
    case 5: return "NotAuthorized";
    default: return "Unknown";
  }
}

// The process id keeps two running instances apart; a broker drops an existing connection when
// another client arrives with the same id.
std::string probe_client_id() { return "otg_security_probe_" + std::to_string(::getpid()); }

// Cuts to whole seconds, so 1,999 ms gives 1. Times before 1970 give 0, since the cast to unsigned
// would turn them into huge numbers.
std::uint64_t unix_seconds(std::int64_t epoch_millis) {
  return epoch_millis < 0 ? 0 : static_cast<std::uint64_t>(epoch_millis / 1000);
}

boost::asio::awaitable<void> audit_cleanup_task(CancellationToken shutdown, Clock& clock,
                                                std::function<void()> cleanup) {
  IntervalTimer interval(clock, k_cleanup_interval);
  while (co_await shutdown.run_until_cancelled(interval.tick())) cleanup();
}

}  // namespace

host::Value otg_online_payload(const std::string& address, std::int64_t epoch_millis) {
  host::Value payload = host::Value::object();
  payload["ip"] = address;
  payload["online"] = true;
  payload["timestamp"] = unix_seconds(epoch_millis);
  // A constant, so this payload may be built only after a probe has succeeded; the offline payload
  // has no such field.
  payload["validated"] = true;
  return payload;
}

host::Value otg_offline_payload(const std::string& address, std::int64_t epoch_millis) {
  host::Value payload = host::Value::object();
  payload["ip"] = address;
  payload["online"] = false;
  payload["timestamp"] = unix_seconds(epoch_millis);
  return payload;
}

// True only if the first event is an accepted CONNACK; a timeout, an error or any other event
// means offline. Client and event loop are local, so each probe starts with a new connection.
boost::asio::awaitable<bool> probe_otg_device(OtgMonitorContext& c) {
  auto options = c.build_options(probe_client_id(), c.address, k_otg_port);
  if (!options) {
    // Without options there is nothing to connect with. The entry is written again at each probe
    // for as long as building them fails.
    c.audit(AuditSeverity::warn, "OTG_MQTT_CONFIG_ERROR",
            "Failed to create secure MQTT options: " + options.error());
    co_return false;
  }
  options->clock = &c.clock;
  options->connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(k_probe_limit);
  auto [client, loop] = mqtt::make_client(c.executor, std::move(*options), 10);
  // The first of the two to finish wins and the other is cancelled: index 0 holds the poll's
  // result, index 1 means the time ran out. This bounds the whole poll, whichever stage of
  // connecting it has reached.
  auto first = co_await (loop.poll() || c.clock.sleep_for(k_probe_limit));
  if (first.index() == 1) co_return false;  // nothing within 3 s
  const auto& event = std::get<0>(first);
  if (event) {
    if (const auto* ack = event->incoming<mqtt::ConnAck>()) {
      (void)ack;
      co_return true;  // a refused CONNACK comes as an error
    }
    // A broker has to answer with CONNACK before any other packet, so a different incoming packet
    // is audited as a protocol violation.
    if (event->is_incoming()) {
      c.audit(AuditSeverity::warn, "OTG_UNEXPECTED_MQTT_PACKET",
              "Received MQTT packet before CONNACK - protocol violation");
    }
    co_return false;
  }
  const mqtt::ConnectionError& error = event.error();
  switch (error.kind) {
    case mqtt::ConnectionErrorKind::tls:
      c.audit(
          AuditSeverity::crit, "OTG_TLS_VALIDATION_FAILED",
          "TLS validation FAILED: " + error.text + " - possible security threat or cert mismatch");
      break;
    case mqtt::ConnectionErrorKind::connection_refused:
      c.audit(AuditSeverity::warn, "OTG_MQTT_AUTH_FAILED",
              fmt::format("MQTT authentication failed with code: {} - device offline for "
                          "security purposes",
                          return_code_name(error.return_code.value_or(0))));
      break;
    // The usual outcomes when no device is attached. They stay silent, as an entry for each would
    // fill the audit log every few seconds.
    case mqtt::ConnectionErrorKind::io:
    case mqtt::ConnectionErrorKind::closed:
    case mqtt::ConnectionErrorKind::network_timeout: break;
    default:
      c.audit(AuditSeverity::warn, "OTG_CONNECTION_ERROR", "Connection error: " + error.text);
  }
  co_return false;
}

boost::asio::awaitable<void> otg_probe_loop(std::shared_ptr<OtgMonitorContext> context) {
  OtgMonitorContext& c = *context;
  IntervalTimer interval(c.clock, k_probe_interval);
  for (;;) {
    if (!co_await c.shutdown.run_until_cancelled(interval.tick())) {
      say("[OTG_MONITOR] Shutting down OTG monitor");
      c.audit(AuditSeverity::info, "OTG_MONITOR_STOPPED", "OTG device monitor stopped");
      co_return;
    }
    // The probe isn't wrapped in the shutdown token, so a shutdown during a probe takes effect at
    // the next tick, after the probe's limit of about 3 s at most.
    const bool online = co_await probe_otg_device(c);
    // Storing and reading the old value in one step leaves just the changes to report: starting
    // from false, the results true, true, false give one online event, nothing, then one offline
    // event.
    const bool previous = c.online.exchange(online);
    if (online && !previous) {
      c.audit(AuditSeverity::info, "OTG_DEVICE_CONNECTED",
              "OTG device CONNECTED at " + c.address + " - TLS+MQTT validation successful");
      (void)c.events.emit("otg_device_online",
                          otg_online_payload(c.address, c.clock.epoch_millis()));
    } else if (!online && previous) {
      c.audit(AuditSeverity::info, "OTG_DEVICE_DISCONNECTED",
              "OTG device DISCONNECTED from " + c.address + " - validation failed or unreachable");
      (void)c.events.emit("otg_device_offline",
                          otg_offline_payload(c.address, c.clock.epoch_millis()));
    }
  }
}

// The start is audited before the tasks are spawned, so its entry precedes any from a probe. Both
// tasks capture the shared pointer, so the caller may let go of its own.
void start_otg_monitor(std::shared_ptr<OtgMonitorContext> context, TaskGroup& tasks,
                       std::function<void()> cleanup) {
  // The 3 is written out here and has to be changed together with k_probe_interval.
  say("[OTG_MONITOR] Starting OTG device monitor (IP: {}, interval: {}s)", context->address, 3);
  context->audit(
      AuditSeverity::info, "OTG_MONITOR_STARTED",
      fmt::format("OTG device monitor started (target: {}:{})", context->address, k_otg_port));
  tasks.spawn(context->executor, [context] { return otg_probe_loop(context); });
  // The cleanup is passed on as a copy and runs inside the task between two ticks, so a slow one
  // holds its executor thread for that long.
  tasks.spawn(context->executor, [context, cleanup = std::move(cleanup)] {
    return audit_cleanup_task(context->shutdown, context->clock, cleanup);
  });
}

}  // namespace corvane::supervise
