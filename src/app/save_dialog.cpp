/*
 * Remembers the paths picked in save dialogs and answers both dialogs from environment variables
 * in scripted runs. A picked path is stored under its normalized text together with the folder it
 * resolved to at that moment, and a lookup normalizes its argument the same way before searching.
 * One mutex guards the map; the file system is consulted before it is taken.
 */
#include "app/save_dialog.hpp"

#include <cstdlib>

namespace corvane::app {

void SaveDialogPaths::record(const std::filesystem::path& path) {
  // Spellings of one path meet at one key: "/d/./x.txt" and "/d/b/../x.txt" both become
  // "/d/x.txt".
  const std::filesystem::path normal = path.lexically_normal();
  // The existing part of the folder with its links resolved, the missing rest as named.
  std::error_code error;
  std::filesystem::path folder = std::filesystem::weakly_canonical(normal.parent_path(), error);
  if (error) folder = normal.parent_path();
  std::lock_guard lock(mutex_);
  // Choosing a path again replaces its folder, so the latest resolution counts.
  chosen_.insert_or_assign(normal.string(), std::move(folder));
}

std::optional<std::filesystem::path> SaveDialogPaths::chosen_folder(
    const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  const auto it = chosen_.find(path.lexically_normal().string());
  if (it == chosen_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> scripted_save_dialog(const nlohmann::json& options,
                                                SaveDialogPaths& paths) {
  const char* folder = std::getenv("CORVANE_TEST_SAVE_DIR");
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  std::string name = "export.txt";
  if (options.is_object()) {
    const auto it = options.find("defaultPath");
    if (it != options.end() && it->is_string() && !it->get<std::string>().empty()) {
      // Directories in defaultPath are dropped: "/a/b/report.csv" yields "report.csv".
      name = std::filesystem::path(it->get<std::string>()).filename().string();
    }
  }
  const auto chosen = std::filesystem::path(folder) / name;
  paths.record(chosen);
  return chosen.string();
}

std::optional<std::string> scripted_open_dialog() {
  const char* file = std::getenv("CORVANE_TEST_OPEN_FILE");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::string(file);
}

}  // namespace corvane::app
