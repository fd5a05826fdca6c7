#pragma once
// The application handle: what every command handler, the setup hook and the
// window-event handler reach the rest of the shell through.

#include "app/event_emitter.hpp"
#include "app/managed_state.hpp"
#include "app/save_dialog.hpp"
#include "app/shell_services.hpp"
#include "app/window_host.hpp"
#include "core/runtime.hpp"

namespace corvane::app {

class AppHandle {
 public:
  AppHandle(Runtime& runtime, WindowHost& windows) : runtime_(runtime), windows_(windows) {}
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  ManagedState& state() { return state_; }
  EventEmitter& events() { return events_; }
  Runtime& runtime() { return runtime_; }
  WindowHost& windows() { return windows_; }
  ShellServices& services() { return services_; }
  SaveDialogPaths& save_paths() { return save_paths_; }

 private:
  Runtime& runtime_;
  WindowHost& windows_;
  ManagedState state_;
  EventEmitter events_;
  ShellServices services_;
  SaveDialogPaths save_paths_;
};

}  // namespace corvane::app
