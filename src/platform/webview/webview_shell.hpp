#pragma once
// The native shell on GTK 3 and WebKitGTK: windows by label sharing one web context,
// the packed pages served through the "corvane" scheme, page calls handed to the
// dispatcher and events evaluated in every window that listens to them.
//
// GTK owns the calling (main) thread for the whole run.

#include <filesystem>
#include <optional>
#include <string>

#include "app/ipc.hpp"
#include "platform/shell/window_host.hpp"

namespace corvane::platform {

struct WebviewShellOptions {
  // Where the web view keeps local storage and its caches.
  std::filesystem::path data_dir;
  // Started by WebKitWebDriver: windows are controlled by automation.
  bool automation = false;
  // Dialogs answer by themselves (automated runs); open and save pick `test_dialog_path`.
  bool test_dialogs = false;
  std::optional<std::string> test_dialog_path;
  SetupHook setup;
  WindowEventHandler on_window_event;
  EventSinkRegistry* sinks = nullptr;
};

// The page origin of the packed front end.
inline constexpr const char* k_page_origin = "corvane://app";

// Opens the main window and runs GTK until the last window is gone. Returns the
// process exit code; 1 when no display can be opened.
int run_webview_shell(app::CommandInvoker& invoker, WebviewShellOptions options);

}  // namespace corvane::platform
