#include "platform/shell/dialog_choices.hpp"

#include <mutex>
#include <set>
#include <system_error>

namespace corvane::platform {
namespace {

std::mutex g_mutex;
std::set<std::filesystem::path> g_choices;

std::filesystem::path normalised(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

}  // namespace

void remember_dialog_choice(const std::filesystem::path& path) {
  if (path.empty()) return;
  std::lock_guard lock(g_mutex);
  g_choices.insert(normalised(path));
}

bool was_chosen_in_dialog(const std::filesystem::path& path) {
  if (path.empty()) return false;
  std::lock_guard lock(g_mutex);
  return g_choices.contains(normalised(path));
}

void forget_dialog_choices() {
  std::lock_guard lock(g_mutex);
  g_choices.clear();
}

}  // namespace corvane::platform
