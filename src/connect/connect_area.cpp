/*
 * Turns named commands into calls on the connection functions and their results into command
 * outcomes. Each handler reads its arguments by name, awaits one operation and maps a failure to a
 * command error; success gives null, a value or a small object. All handlers but the one for
 * validate_device_login start with connect_services, which throws when the groups or the MQTT
 * sessions are absent. The login checks are shared: register_connect_area makes sure the area's
 * state holds them, and the validating handlers look them up on each call.
 */
#include "connect/connect_area.hpp"

#include "connect/agent_devices.hpp"
#include "connect/connect_services.hpp"
#include "connect/device_records.hpp"
#include "connect/login_validation.hpp"
#include "connect/publish_topic.hpp"
#include "connect/re_sign_in.hpp"
#include "connect/user_role.hpp"
#include "connect/validated_devices.hpp"
#include "groups/accessors.hpp"
#include "records/command_payloads.hpp"
#include "records/monitoring_preset.hpp"

namespace corvane::connect {
namespace {

using boost::asio::awaitable;
using host::CommandCall;
using host::CommandOutcome;

// Arguments are read into named values before any co_await: g++ 12 may destroy a
// temporary of a co_await expression twice.

CommandOutcome null_or_error(const Status& status) {
  if (!status) return host::command_error(status.error());
  return host::Value(nullptr);
}

CommandOutcome value_or_error(Result<host::Value> result) {
  if (!result) return host::command_error(std::move(result).error());
  return std::move(*result);
}

// Both update_device and update_device_validated read their arguments here, so a field added to
// the edit reaches both commands.
DeviceEdit device_edit(const CommandCall& call) {
  return DeviceEdit{call.args.text("groupId"),
                    call.args.text("deviceId"),
                    call.args.text("name"),
                    call.args.text("ipAddress"),
                    call.args.optional_text("username"),
                    call.args.optional_text("password"),
                    call.args.optional_text("temperatureUnit")};
}

awaitable<CommandOutcome> publish_command(CommandCall& call) {
  ConnectServices services = connect_services(call.context);
  TopicPublish request{call.args.text("deviceId"), call.args.text("topic"),
                       call.args.text("payload"), call.args.optional_unsigned("qos"),
                       call.args.optional_boolean("retain")};
  const Status sent = co_await publish_device_topic(services, std::move(request));
  co_return null_or_error(sent);
}

awaitable<CommandOutcome> update_device_command(CommandCall& call) {
  ConnectServices services = connect_services(call.context);
  const DeviceEdit edit = device_edit(call);
  groups::GroupsService& store = *services.groups;
  // The lambda borrows store and edit by reference, so both must be locals that outlast the await.
  const Status updated =
      co_await services.blocking([&store, &edit] { return update_device_record(store, edit); });
  co_return null_or_error(updated);
}

// The groups store's preset edit; `save_monitoring_preset` makes one attempt of its own
// when that fails, and only that attempt's failure is shown.
host::TaskHandler preset_command(bool second_attempt) {
  // The flag is held in the closure, not in the coroutine's frame, so the handler object must
  // outlive the calls it starts.
  return [second_attempt](CommandCall& call) -> awaitable<CommandOutcome> {
    ConnectServices services = connect_services(call.context);
    const std::string device_id = call.args.text("deviceId");
    const auto& preset = call.args.record<records::MonitoringPreset>("preset");
    groups::GroupsService& store = *services.groups;
    // Both attempts run inside one piece of blocking work, on values borrowed by reference;
    // awaiting it here keeps them alive.
    const Status stored = co_await services.blocking([&store, &device_id, &preset, second_attempt] {
      Status first = groups::set_device_monitoring_preset(store, device_id, preset);
      // A first success returns at once, so the second store call does not repeat a write that
      // worked. With the flag false, the first error goes back unchanged.
      if (first || !second_attempt) return first;
      return store_monitoring_preset(store, device_id, preset);
    });
    co_return null_or_error(stored);
  };
}

awaitable<CommandOutcome> user_role_command(CommandCall& call) {
  ConnectServices services = connect_services(call.context);
  std::string device_id = call.args.text("deviceId");
  std::string username = call.args.text("username");
  auto role = co_await get_user_role(services, std::move(device_id), std::move(username));
  // There are two levels to test: the lookup can fail, or succeed and find no role. The first is
  // an error, the second a null answer, and only after both tests may the role itself be read with
  // **role.
  if (!role) co_return host::command_error(role.error());
  if (!*role) co_return host::Value(nullptr);
  co_return host::Value(**role);
}

awaitable<CommandOutcome> add_with_otrc_command(CommandCall& call) {
  ConnectServices services = connect_services(call.context);
  auto payload = call.args.record<records::AddDeviceOtrcPayload>("payload");
  co_return value_or_error(co_await add_device_with_otrc(services, std::move(payload)));
}

awaitable<CommandOutcome> add_with_session_command(CommandCall& call) {
  ConnectServices services = connect_services(call.context);
  auto payload = call.args.record<records::AddDevicePayload>("payload");
  co_return value_or_error(co_await add_device_with_corvane_session(services, std::move(payload)));
}

awaitable<CommandOutcome> re_sign_in_command(CommandCall& call) {
  ConnectServices services = connect_services(call.context);
  ReSignIn request{call.args.text("groupId"), call.args.text("deviceId"),
                   call.args.text("name"),    call.args.text("ipAddress"),
                   call.args.text("code"),    call.args.optional_text("temperatureUnit")};
  auto username = co_await re_sign_in_with_otrc(services, std::move(request));
  if (!username) co_return host::command_error(std::move(username).error());
  // The answer is an object with one member, such as {"username": "admin"}, not the bare text.
  host::Value answer = host::Value::object();
  answer["username"] = std::move(*username);
  co_return answer;
}

// Hands out a reference, not a shared pointer: the local pointer is gone on return, so the entry
// in the area's state is what keeps the checks alive and must not be replaced while a call uses
// them.
const LoginChecks& login_checks(const CommandCall& call) {
  // Static so that the reference stays valid after the return when no checks are registered.
  static const LoginChecks none;
  auto checks = call.context.state().find<LoginChecks>();
  return checks ? *checks : none;
}

awaitable<CommandOutcome> validate_login_command(CommandCall& call) {
  std::string ip = call.args.text("ipAddress");
  std::string username = call.args.text("username");
  std::string password = call.args.text("password");
  const Status checked = co_await validate_device_login(login_checks(call), std::move(ip),
                                                        std::move(username), std::move(password));
  co_return null_or_error(checked);
}

awaitable<CommandOutcome> add_validated_command(CommandCall& call) {
  ConnectServices services = connect_services(call.context);
  auto payload = call.args.record<records::AddDevicePayload>("payload");
  co_return value_or_error(
      co_await add_device_validated(services, login_checks(call), std::move(payload)));
}

awaitable<CommandOutcome> update_validated_command(CommandCall& call) {
  ConnectServices services = connect_services(call.context);
  DeviceEdit edit = device_edit(call);
  const Status done =
      co_await update_device_validated(services, login_checks(call), std::move(edit));
  co_return null_or_error(done);
}

}  // namespace

void register_connect_area(host::AreaContext& context, host::CommandRegistry& registry) {
  // Checks already in the state are kept, so a caller that wants its own must put them there
  // before this call. The sessions and the groups must be there by then too: with either missing,
  // an empty LoginChecks is stored and later calls find that one.
  if (!context.state().find<LoginChecks>()) {
    auto sessions = context.state().find<sessions::MqttSessions>();
    auto groups = context.state().find<groups::GroupsService>();
    context.state().manage(std::make_shared<LoginChecks>(
        sessions && groups ? console_login_checks(sessions, groups) : LoginChecks{}));
  }
  registry.add_task("validate_device_login", validate_login_command);
  registry.add_task("add_device_validated", add_validated_command);
  registry.add_task("update_device_validated", update_validated_command);
  registry.add_task("publish_device_topic", publish_command);
  registry.add_task("update_device", update_device_command);
  // preset_command runs now and returns a handler; the two commands differ only in the flag each
  // handler holds.
  registry.add_task("update_device_monitoring_preset", preset_command(false));
  registry.add_task("save_monitoring_preset", preset_command(true));
  registry.add_task("get_user_role", user_role_command);
  registry.add_task("add_device_with_otrc", add_with_otrc_command);
  registry.add_task("add_device_with_corvane_session", add_with_session_command);
  registry.add_task("re_sign_in_with_otrc", re_sign_in_command);
}

}  // namespace corvane::connect
