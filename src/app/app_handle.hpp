#pragma once
// The application handle: what every command handler, the setup hook and the
// window-event handler reach the rest of the shell through. Areas see it as their
// host::AreaContext; the shell's own code also reaches the windows and the paths chosen
// in save dialogs.

#include "app/event_emitter.hpp"
#include "app/save_dialog.hpp"
#include "app/window_host.hpp"
#include "core/runtime.hpp"
#include "host/area_context.hpp"
#include "host/managed_state.hpp"
#include "host/shell_services.hpp"

namespace corvane::app {

class AppHandle final : public host::AreaContext {
 public:
  AppHandle(Runtime& runtime, WindowHost& windows) : runtime_(runtime), windows_(windows) {}
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  host::ManagedState& state() override { return state_; }
  EventEmitter& events() override { return events_; }
  Runtime& runtime() override { return runtime_; }
  host::ShellServices& services() override { return services_; }
  WindowHost& windows() { return windows_; }
  SaveDialogPaths& save_paths() { return save_paths_; }

 private:
  Runtime& runtime_;
  WindowHost& windows_;
  host::ManagedState state_;
  EventEmitter events_;
  host::ShellServices services_;
  SaveDialogPaths save_paths_;
};

}  // namespace corvane::app
