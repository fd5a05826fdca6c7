#include "platform/app_folders.hpp"

#include <cstdlib>

namespace corvane::platform {
namespace {

// An XDG base folder: the variable when it holds an absolute path, else the fallback
// below the home folder.
std::optional<std::filesystem::path> base_folder(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value) {
    std::filesystem::path path(value);
    if (path.is_absolute()) return path;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / fallback;
}

}  // namespace

std::optional<std::filesystem::path> log_folder() {
  auto base = base_folder("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / k_app_folder / "logs";
}

std::optional<std::filesystem::path> data_folder() {
  auto base = base_folder("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / k_app_folder;
}

}  // namespace corvane::platform
