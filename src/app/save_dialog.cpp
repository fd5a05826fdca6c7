#include "app/save_dialog.hpp"

#include <cstdlib>

namespace corvane::app {

void SaveDialogPaths::record(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  chosen_.insert(path.lexically_normal().string());
}

bool SaveDialogPaths::was_chosen(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  return chosen_.contains(path.lexically_normal().string());
}

std::optional<std::string> scripted_save_dialog(const nlohmann::json& options,
                                                SaveDialogPaths& paths) {
  const char* folder = std::getenv("CORVANE_TEST_SAVE_DIR");
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  std::string name = "export.txt";
  if (options.is_object()) {
    const auto it = options.find("defaultPath");
    if (it != options.end() && it->is_string() && !it->get<std::string>().empty()) {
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
