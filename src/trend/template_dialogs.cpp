/*
 * Answers a dialog request from environment variables instead of a person, looking them up anew on
 * each call.
 */
#include "trend/template_dialogs.hpp"

#include <cstdlib>
#include <filesystem>

namespace corvane::trend {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so the request ends as cancelled and not with an empty
  // path.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> scripted_template_dialog(const DialogRequest& request) {
  switch (request.kind) {
    case DialogRequest::Kind::save_file: {
      auto folder = variable("CORVANE_TEST_SAVE_DIR");
      if (!folder) return std::nullopt;
      // Only the file name of the proposal: a name holding a slash stays in the folder.
      auto name = std::filesystem::path(request.default_name).filename();
      // The name is empty when the proposal is empty or ends in a slash: "a/b.json" gives
      // "b.json", "a/" gives "export.json".
      if (name.empty()) name = "export.json";
      return (std::filesystem::path(*folder) / name).string();
    }
    case DialogRequest::Kind::pick_folder: return variable("CORVANE_TEST_SAVE_DIR");
    case DialogRequest::Kind::open_file: return variable("CORVANE_TEST_OPEN_FILE");
  }
  return std::nullopt;
}

}  // namespace corvane::trend
