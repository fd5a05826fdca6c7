/*
 * Answers file dialogs without a native one, either from environment variables or by checking what
 * a person typed in the page. `scripted_choice` comes first in meaning: its `std::nullopt` says
 * that a person has to be asked. For that, `start_folder` picks a folder from the recent choices,
 * `suggested_path` turns it into the text to begin with, `check_choice` tests the answer against
 * the file system, and `remember_choice` stores it for the next time. The list of recent choices
 * belongs to the caller.
 */
#include "app/bridge/page_chooser.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace corvane::app::bridge {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A missing key, a value that is not a boolean and options that are not an object all read as
// false.
bool flag(const json& options, const char* key) {
  const auto it = options.is_object() ? options.find(key) : options.end();
  return options.is_object() && it != options.end() && it->is_boolean() && it->get<bool>();
}

std::string text(const json& options, const char* key) {
  if (!options.is_object()) return {};
  const auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A variable set to an empty text counts as not set.
const char* variable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
  return value != nullptr && *value != '\0' ? value : nullptr;
}

Result<std::string> check_path(const std::string& kind, bool directory, const json& entry) {
  if (!entry.is_string() || entry.get<std::string>().empty()) {
    return Err(std::string("Enter a path"));
  }
  const fs::path path(entry.get<std::string>());
  if (!path.is_absolute()) return Err("Enter a full path, from /: " + path.string());
  std::error_code error;
  // With an error code a missing path gives a status that is neither file nor folder instead of
  // throwing, so it falls through to the messages below.
  const auto status = fs::status(path, error);
  if (kind == "save") {
    if (fs::is_directory(status)) return Err(path.string() + " is a folder: add a file name");
    // The file itself need not exist yet: for "/data/out.txt" only "/data" has to be a folder.
    if (!fs::is_directory(path.parent_path(), error)) {
      return Err("No such folder: " + path.parent_path().string());
    }
    // Tidies the text of the path: "/data/a/../b.txt" becomes "/data/b.txt".
    return path.lexically_normal().string();
  }
  if (directory) {
    if (!fs::is_directory(status)) return Err("No such folder: " + path.string());
  } else if (!fs::is_regular_file(status)) {
    return Err(fs::is_directory(status) ? path.string() + " is a folder: choose a file"
                                        : "No such file: " + path.string());
  }
  return path.lexically_normal().string();
}

}  // namespace

std::optional<json> scripted_choice(const std::string& kind, const json& options,
                                    SaveDialogPaths& paths) {
  if (kind == "save") {
    // Tested apart from the dialog's result, because an empty result from the dialog means nothing
    // was chosen, not that a person should be asked.
    if (variable("CORVANE_TEST_SAVE_DIR") == nullptr) return std::nullopt;
    const auto chosen = scripted_save_dialog(options, paths);
    return chosen ? json(*chosen) : json(nullptr);
  }
  // A folder comes from where saves go, a file from the file named to open.
  if (flag(options, "directory")) {
    const char* folder = variable("CORVANE_TEST_SAVE_DIR");
    if (folder == nullptr) return std::nullopt;
    return json(folder);
  }
  if (variable("CORVANE_TEST_OPEN_FILE") == nullptr) return std::nullopt;
  const auto chosen = scripted_open_dialog();
  return chosen ? json(*chosen) : json(nullptr);
}

std::string suggested_path(const std::string& kind, const json& options,
                           const std::string& folder) {
  fs::path base(folder);
  if (kind == "save") {
    // Only the last part of the proposal is kept, since joining an absolute path would replace the
    // folder: "/tmp/report.csv" in "/data" gives "/data/report.csv". A missing name, or one ending
    // in "/", becomes "export.txt".
    const auto name = fs::path(text(options, "defaultPath")).filename();
    return (base / (name.empty() ? fs::path("export.txt") : name)).string();
  }
  std::string shown = base.string();
  if (!shown.ends_with('/')) shown += '/';
  return shown;
}

Result<json> check_choice(const std::string& kind, const json& options, const json& answer) {
  if (answer.is_null()) return json(nullptr);
  const bool directory = flag(options, "directory");
  if (kind == "open" && flag(options, "multiple")) {
    // A single answer is treated as a list of one, so the result is a list either way; one bad
    // entry rejects the whole answer.
    const json entries = answer.is_array() ? answer : json::array({answer});
    if (entries.empty()) return Err(std::string("Enter a path"));
    json checked = json::array();
    for (const auto& entry : entries) {
      auto path = check_path(kind, directory, entry);
      if (!path) return Err(path.error());
      checked.push_back(*path);
    }
    return checked;
  }
  auto path = check_path(kind, directory, answer);
  if (!path) return Err(path.error());
  return json(*path);
}

void remember_choice(std::vector<std::string>& recent, const json& answer) {
  constexpr std::size_t k_kept = 8;
  const json& first = answer.is_array() && !answer.empty() ? answer.front() : answer;
  if (!first.is_string()) return;
  // Removing the path before adding it moves a repeated choice to the back without a duplicate: a,
  // b, c with a chosen again becomes b, c, a. So one call adds at most one entry, and dropping one
  // from the front is enough.
  std::erase(recent, first.get<std::string>());
  recent.push_back(first.get<std::string>());
  if (recent.size() > k_kept) recent.erase(recent.begin());
}

std::string start_folder(const std::vector<std::string>& recent, const std::string& fallback) {
  // Goes from the newest back: if "/tmp/gone.csv" no longer exists and "/data/a.csv" before it
  // does, the result is "/data".
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    std::error_code error;
    const fs::path path(*it);
    const auto status = fs::status(path, error);
    if (fs::is_directory(status)) return path.string();
    if (fs::is_regular_file(status)) return path.parent_path().string();
  }
  return fallback;
}

}  // namespace corvane::app::bridge
