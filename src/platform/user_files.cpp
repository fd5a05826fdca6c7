/*
 * Opens a path and then judges the open descriptor, so the file that is checked is the one handed
 * back; an output's path is only looked up.
 */
#include "platform/user_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace corvane::platform {

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
  // O_NOCTTY keeps a terminal device at the path from becoming the controlling terminal of this
  // process.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return Err(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Err(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return Err(std::string(k_not_a_regular_file));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Err(os_error_text(errno));
  return fd;
}

bool holds_other_than_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

}  // namespace corvane::platform
