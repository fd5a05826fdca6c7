#pragma once
// Native message boxes and file choosers, and a double for automated runs that answers
// without a person.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Each completes `done` once, on the GTK thread, with the value the page receives:
  // null for message, a boolean for ask and confirm, the path or null for open and save.
  virtual void show(GtkWindow* parent, const std::string& kind, const nlohmann::json& args,
                    std::function<void(nlohmann::json)> done) = 0;
  // The windows are closing: every dialog still open ends as if its user cancelled it,
  // and every later one is answered so at once. Each runs a loop of its own, inside which
  // GTK's main loop cannot end. On the GTK thread.
  virtual void cancel_all() = 0;
};

std::unique_ptr<Dialogs> make_native_dialogs();
// Answers open and save with `chosen_path` (null when none), ask and confirm with yes. With
// `log`, each dialog it answers is appended to that file as one JSON line {kind, title,
// message}, so that a test sees what a person would have been shown.
std::unique_ptr<Dialogs> make_test_dialogs(std::optional<std::string> chosen_path,
                                           std::optional<std::string> log = std::nullopt);

}  // namespace corvane::platform
