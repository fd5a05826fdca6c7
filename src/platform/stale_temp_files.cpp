#include "platform/stale_temp_files.hpp"

#include <system_error>

namespace corvane::platform {

bool is_temporary_of(std::string_view entry, std::string_view target) {
  if (target.empty()) return false;
  // ".<target>.tmp-XXXXXX", the writer's fresh names.
  if (entry.size() == target.size() + 12 && entry.starts_with('.') &&
      entry.substr(1, target.size()) == target && entry.substr(1 + target.size(), 5) == ".tmp-") {
    return true;
  }
  // "<target>.tmp" and "<target>.<tag>.tmp", the fixed names callers choose.
  if (!entry.starts_with(target) || !entry.ends_with(".tmp")) return false;
  const std::string_view rest = entry.substr(target.size());
  return rest == ".tmp" || (rest.size() > 5 && rest.starts_with('.'));
}

std::size_t remove_stale_temp_files(const std::filesystem::path& folder,
                                    const std::function<bool(std::string_view entry)>& ours) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!ours(name)) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::regular || type_ec) continue;
    std::error_code remove_ec;
    if (fs::remove(it->path(), remove_ec)) ++removed;
  }
  return removed;
}

}  // namespace corvane::platform
