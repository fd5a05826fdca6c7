#include "platform/folder_writes.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace corvane::platform {

std::optional<std::string> why_folder_takes_no_writes(const std::filesystem::path& folder) {
  if (::access(folder.c_str(), W_OK) != 0) return os_error_text(errno);
  struct statvfs space {};
  if (::statvfs(folder.c_str(), &space) != 0) return std::nullopt;
  // The blocks kept for the superuser are the superuser's to write.
  const auto free_blocks = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
  if (free_blocks == 0) return os_error_text(ENOSPC);
  return std::nullopt;
}

}  // namespace corvane::platform
