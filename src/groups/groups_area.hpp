#pragma once
// Wires the groups subsystem into the application shell at start-up: the managed
// `GroupsService` and `NativeMasterKeyStore`, the shell's calls into the groups store,
// the live-connection hooks over `DeviceConnections`, and the commands.

namespace corvane::app {
class AppHandle;
class Dispatcher;
}  // namespace corvane::app

namespace corvane::groups {

void register_groups_area(app::AppHandle& app, app::Dispatcher& dispatcher);

}  // namespace corvane::groups
