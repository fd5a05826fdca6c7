#pragma once
// The file dialogs of the template commands: save one file, open one file, pick one
// folder. The console's shell may manage its own `TemplateDialogs` (the native choosers);
// without one the scripted dialogs below answer, as in automated runs.

#include <functional>
#include <optional>
#include <string>

namespace corvane::trend {

struct DialogRequest {
  enum class Kind { save_file, open_file, pick_folder } kind = Kind::save_file;
  std::string title;
  std::string default_name;  // save_file only
  // The filter of the file dialogs: its name and its one extension.
  std::string filter_name = "JSON";
  std::string filter_extension = "json";
};

// The chosen path, or none when the user cancelled. Runs on a blocking thread and waits
// for the user.
struct TemplateDialogs {
  std::function<std::optional<std::string>(const DialogRequest&)> choose;
};

// Without a person: save chooses the default name in $CORVANE_TEST_SAVE_DIR, pick chooses
// that folder, open chooses $CORVANE_TEST_OPEN_FILE; each cancels when its variable is unset.
std::optional<std::string> scripted_template_dialog(const DialogRequest& request);

}  // namespace corvane::trend
