#pragma once
// What shows the windows and owns the main thread: the native web-view shell or the
// headless loopback bridge.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/event_emitter.hpp"
#include "app/ipc.hpp"
#include "app/save_dialog.hpp"
#include "app/window_host.hpp"
#include "core/result.hpp"

namespace corvane::app {

// Shows an "open" or "save" dialog (with the pages' dialog options: title, defaultPath,
// filters, directory) and waits for the user: the chosen path, or nothing when the user
// cancelled. Called from a blocking thread, never from the main thread.
using FileChooser = std::function<std::optional<std::string>(const std::string& kind,
                                                             const nlohmann::json& options)>;

class Shell : public WindowHost {
 public:
  // Opens the main window, calls `ready` once on the main thread when it exists, and
  // runs the event loop on the calling (main) thread until no window is left. Every
  // command call goes to `invoker`; every window gets a sink of `events`.
  virtual Status run(CommandInvoker& invoker, EventEmitter& events,
                     std::function<void()> ready) = 0;
  // Every path the user chooses in a save dialog of this shell is recorded here.
  virtual void use_save_paths(SaveDialogPaths& paths) = 0;
  // The shell's own file dialogs, for commands that open one themselves; empty where no
  // person answers them (the bridge), and the commands use their scripted ones.
  virtual FileChooser file_chooser() { return {}; }
  // Shows why the console does not start, in a message box of its own, and returns once it
  // is closed: a person at a desktop does not see standard error. Shells with no person
  // in front of them (the bridge) show nothing. Main thread, before run().
  virtual void show_start_refusal(const std::string& text) { (void)text; }
};

}  // namespace corvane::app
