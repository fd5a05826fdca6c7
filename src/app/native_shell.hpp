/*
 * Implements the application's window interface by owning one platform web-view shell and
 * forwarding to it. Most calls pass their arguments on unchanged; running, choosing files and
 * handling events need types converted and are defined in the source file.
 */
#pragma once
// The native web-view shell as the application's Shell: GTK windows by label.

#include "app/shell.hpp"
#include "platform/webview/webview_shell.hpp"

namespace corvane::app {

class NativeShell final : public Shell {
 public:
  explicit NativeShell(platform::WebviewShellOptions options) : shell_(std::move(options)) {}

  // Whether windows can open here: false without a display.
  static bool display_available() { return platform::WebviewShell::open_display(); }

  Status run(CommandInvoker& invoker, EventEmitter& events, std::function<void()> ready) override;

  std::vector<std::string> labels() const override { return shell_.labels(); }
  bool exists(std::string_view label) const override { return shell_.exists(label); }
  void create_window(std::string label, std::string page, std::string query) override {
    shell_.create_window(std::move(label), std::move(page), std::move(query));
  }
  void request_close(std::string label) override { shell_.request_close(std::move(label)); }
  void destroy(std::string label) override { shell_.destroy(std::move(label)); }
  void set_decorations(std::string label, bool on) override {
    shell_.set_decorations(std::move(label), on);
  }
  void set_event_handler(std::function<void(const WindowEvent&)> handler) override;
  void post_to_main(std::function<void()> fn) override { shell_.post_to_main(std::move(fn)); }
  FileChooser file_chooser() override;
  void show_start_refusal(const std::string& text) override { shell_.show_message_alone(text); }
  // The recorder holds a reference, so `paths` must live for as long as the shell can still report
  // a save choice.
  void use_save_paths(SaveDialogPaths& paths) override {
    shell_.set_save_choice_recorder([&paths](const std::string& path) { paths.record(path); });
  }

 private:
  // Owned by value: callbacks that capture this object reach the shell through it, so they must
  // not outlive it.
  platform::WebviewShell shell_;
};

}  // namespace corvane::app
