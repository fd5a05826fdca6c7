#pragma once
// The paths the user chose in a save dialog of this process. `write_text_file` writes
// only to these. The native dialogs record every chosen path here; in automated runs
// the scripted dialog does the same. The folder of a chosen path is resolved when it is
// recorded: links on the way to the place the user picked (a home folder reached
// through /home -> /var/home) are the user's choice, links that appear later are not.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::app {

class SaveDialogPaths {
 public:
  void record(const std::filesystem::path& path);
  // The chosen path's folder as resolved when it was chosen; none when not chosen.
  std::optional<std::filesystem::path> chosen_folder(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::filesystem::path> chosen_;
};

// The save dialog as the transports offer it to the pages. `options` carries
// {title, defaultPath, filters}; the answer is the chosen path, or nothing when the
// user cancelled. Implementations record the chosen path in `paths`.
using SaveDialog = std::function<std::optional<std::string>(const nlohmann::json& options,
                                                            SaveDialogPaths& paths)>;

// The scripted dialog of automated runs: it "chooses" the file name of `defaultPath`
// inside the folder named by CORVANE_TEST_SAVE_DIR, and cancels when that is unset.
std::optional<std::string> scripted_save_dialog(const nlohmann::json& options,
                                                SaveDialogPaths& paths);

// The scripted open dialog of automated runs: it "chooses" the file named by
// CORVANE_TEST_OPEN_FILE, and cancels when that is unset.
std::optional<std::string> scripted_open_dialog();

}  // namespace corvane::app
