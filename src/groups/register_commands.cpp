/*
 * Connects command names to the functions of the groups store. Each handler goes through one
 * wrapper, which finds the shared service when the command is called, runs the body and turns its
 * result into the host's outcome. The bodies only read arguments by name and pass them on, so the
 * names used here are the contract with the callers. The two import commands also check the
 * payload's size first.
 */
#include "groups/register_commands.hpp"

#include <memory>

#include "groups/commands.hpp"

namespace corvane::groups {

namespace {

using host::CommandCall;
using host::CommandOutcome;

// An error text becomes a command error and a value is moved out unchanged, so the bodies can
// return a plain CommandResult.
CommandOutcome outcome(CommandResult result) {
  if (!result) return host::command_error(std::move(result).error());
  return std::move(*result);
}

// Runs `body` with the service, or fails when start-up did not register it.
template <class F>
host::BlockingHandler with_service(F body) {
  // The body is moved into the handler, which outlives this call. The service is looked up on
  // every call, not captured, so commands can be registered before the service exists.
  return [body = std::move(body)](CommandCall& call) -> CommandOutcome {
    auto service = call.context.state().find<GroupsService>();
    if (!service) return host::command_error("groups store not available");
    return outcome(body(*service, call));
  };
}

}  // namespace

// Argument names are spelled as the caller sends them, such as "groupId"; renaming one here breaks
// that command without a compile error.
void register_groups_commands(host::CommandRegistry& d) {
  d.add_blocking("get_groups",
                 with_service([](GroupsService& s, CommandCall&) { return get_groups(s); }));
  d.add_blocking("create_group", with_service([](GroupsService& s, CommandCall& c) {
                   return create_group(s, c.args.record<records::CreateGroupPayload>("payload"));
                 }));
  d.add_blocking("update_group", with_service([](GroupsService& s, CommandCall& c) {
                   return update_group(s, c.args.text("groupId"), c.args.text("name"),
                                       c.args.boolean("isFavorite"));
                 }));
  d.add_blocking("delete_group", with_service([](GroupsService& s, CommandCall& c) {
                   return delete_group(s, c.args.text("groupId"));
                 }));
  // The whole set of groups is taken out of the arguments with take_record, unlike the smaller
  // payloads, which are read with record.
  d.add_blocking("save_groups", with_service([](GroupsService& s, CommandCall& c) {
                   return save_groups(s, c.args.take_record<records::GroupsData>("groupsData"));
                 }));
  d.add_blocking("add_device", with_service([](GroupsService& s, CommandCall& c) {
                   return add_device(s, c.args.record<records::AddDevicePayload>("payload"));
                 }));
  d.add_blocking("delete_device", with_service([](GroupsService& s, CommandCall& c) {
                   return delete_device(s, c.args.text("groupId"), c.args.text("deviceId"));
                 }));
  d.add_blocking("move_device", with_service([](GroupsService& s, CommandCall& c) {
                   // The position may be left out, and move_device is then given an empty
                   // optional.
                   return move_device(s, c.args.text("deviceId"), c.args.text("toGroupId"),
                                      c.args.optional_unsigned("position"));
                 }));
  d.add_blocking("clear_device_name", with_service([](GroupsService& s, CommandCall& c) {
                   return clear_device_name(s, c.args.text("deviceId"));
                 }));
  d.add_blocking("update_device_role", with_service([](GroupsService& s, CommandCall& c) {
                   return update_device_role(s, c.args.text("deviceId"),
                                             static_cast<std::int32_t>(c.args.integer("role")));
                 }));
  d.add_blocking("transfer_monitoring_preset", with_service([](GroupsService& s, CommandCall& c) {
                   return transfer_monitoring_preset(s, c.args.text("sourceDeviceId"),
                                                     c.args.text("targetDeviceId"));
                 }));
  d.add_blocking("export_groups_selection", with_service([](GroupsService& s, CommandCall& c) {
                   return export_groups_selection(
                       s, c.args.record<records::ExportSelectionPayload>("payload"));
                 }));
  d.add_blocking("export_groups_non_sensitive", with_service([](GroupsService& s, CommandCall&) {
                   return export_groups_non_sensitive(s);
                 }));
  d.add_blocking("import_devices_into_group", with_service([](GroupsService& s, CommandCall& c) {
                   // The size is checked on the raw value, before it is turned into a record, so
                   // an oversized payload is refused without that work.
                   if (auto big = import_payload_too_large(c.args.value("payload"))) {
                     // Wrapped explicitly because both returns of the lambda must have the same
                     // type for it to be deduced.
                     return CommandResult(Err(*big));
                   }
                   return import_devices_into_group(
                       s, c.args.record<records::ImportDevicesPayload>("payload"));
                 }));
  d.add_blocking("import_groups_merge", with_service([](GroupsService& s, CommandCall& c) {
                   // The same limit applies as for the import into one group.
                   if (auto big = import_payload_too_large(c.args.value("payload"))) {
                     return CommandResult(Err(*big));
                   }
                   return import_groups_merge(
                       s, c.args.record<records::ImportGroupsMergePayload>("payload"));
                 }));
  d.add_blocking("check_and_migrate_otg_devices", with_service([](GroupsService& s, CommandCall&) {
                   // The address is read from the connection settings at each call, so a changed
                   // setting takes effect at the next one. The temporary string lives until the
                   // call returns, which keeps the view passed to it valid.
                   return check_and_migrate_otg_devices(s, otg_device_ip());
                 }));
}

}  // namespace corvane::groups
