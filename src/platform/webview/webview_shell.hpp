#pragma once
// The native shell on GTK 3 and WebKitGTK: windows by label sharing one web context,
// the packed pages served through the "corvane" scheme, page calls handed to the
// dispatcher (shell commands checked against the window's grants first) and events
// evaluated in every window that listens to them.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/shell/ipc.hpp"
#include "platform/shell/window_events.hpp"

namespace corvane::platform {

struct WebviewShellOptions {
  // Where the web view keeps local storage and its caches.
  std::filesystem::path data_dir;
  // Started by WebKitWebDriver: windows are controlled by automation.
  bool automation = false;
  // Dialogs answer by themselves (automated runs); open and save pick `test_dialog_path`,
  // and each dialog answered is recorded in `test_dialog_log` when set.
  bool test_dialogs = false;
  std::optional<std::string> test_dialog_path;
  std::optional<std::string> test_dialog_log;
};

// The page origin of the packed front end.
inline constexpr const char* k_page_origin = "corvane://app";

// Every member may be called from any thread; window work runs on the GTK thread and
// the caller never waits for it.
class WebviewShell final {
 public:
  explicit WebviewShell(WebviewShellOptions options);
  ~WebviewShell();

  // Opens the connection to the display (idempotent); false when there is none. Call
  // from the main thread, before run().
  static bool open_display();

  // Opens the main window, calls `ready` once on the GTK thread when it exists and runs
  // GTK on the calling thread until the last window is gone. Meanwhile the first SIGTERM
  // or SIGINT destroys the main window; a second one ends the process. Fails when no
  // display can be opened. Call once, from the main thread.
  Result<void> run(CommandInvoker& invoker, EventSinkRegistry& sinks, std::function<void()> ready);

  std::vector<std::string> labels() const;
  bool exists(std::string_view label) const;
  void create_window(std::string label, std::string page, std::string query);
  // Closes the window through its page's unload handlers, as its close button would.
  void request_close(std::string label);
  // Destroys the window at once (no unload handlers); a missing label is no error.
  void destroy(std::string label);
  void set_decorations(std::string label, bool on);
  // Called on the GTK thread for every window event. Set before run().
  void set_event_handler(std::function<void(const WindowEvent&)> handler);
  void post_to_main(std::function<void()> fn);

  // Called on the GTK thread with every path the user picks in a save dialog (never an
  // open dialog's). Set before run().
  void set_save_choice_recorder(std::function<void(const std::string&)> record);
  // Shows an error message box of its own, titled with the product's name, and returns once
  // it is closed: for a start that ends before any window opens. Call from the main thread
  // after open_display(), before run().
  void show_message_alone(const std::string& text);
  // Opens a dialog ("open" or "save", with the pages' dialog options) over the main
  // window from any thread; `done` gets the chosen path or null, on the GTK thread.
  void show_dialog(std::string kind, nlohmann::json args, std::function<void(nlohmann::json)> done);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::platform
