#include "platform/link_free_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace corvane::platform {
namespace {

constexpr int k_open_folder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Err<FolderError> system_error(int error_number) {
  return Err(FolderError{false, os_error_text(error_number)});
}

Err<FolderError> link_error() { return Err(FolderError{true, "symbolic link on the path"}); }

}  // namespace

bool is_link_at(int folder_fd, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(info.st_mode);
}

Result<UniqueFd, FolderError> open_link_free_folder(const std::filesystem::path& folder,
                                                    bool create_missing) {
  if (!folder.is_absolute()) return system_error(EINVAL);
  UniqueFd current(::open("/", k_open_folder));
  if (!current) return system_error(errno);
  for (const auto& part : folder.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return system_error(EINVAL);
    for (int attempt = 0;; ++attempt) {
      struct stat info {};
      if (::fstatat(current.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) return link_error();
        if (!S_ISDIR(info.st_mode)) return system_error(ENOTDIR);
        UniqueFd next(::openat(current.get(), name.c_str(), k_open_folder));
        // ELOOP: the folder became a link after it was looked at.
        if (!next) return errno == ELOOP ? link_error() : system_error(errno);
        current = std::move(next);
        break;
      }
      if (errno != ENOENT || !create_missing) return system_error(errno);
      // Created by someone else meanwhile: look again.
      if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && (errno != EEXIST || attempt > 3)) {
        return system_error(errno);
      }
    }
  }
  return current;
}

}  // namespace corvane::platform
