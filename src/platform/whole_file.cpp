/*
 * Loads files whole into strings and condenses stat data into a file identity of device, inode,
 * size and two timestamps. Both readers open the path once, run their checks with fstat on that
 * descriptor and pass it to one shared read loop, so a path replaced in between cannot swap the
 * file under them. Failures come back as error text, and the descriptors close themselves on every
 * return.
 */
#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace corvane::platform {
namespace {

FileIdentity identity_of(const struct stat& info) {
  FileIdentity id;
  id.device = info.st_dev;
  id.inode = info.st_ino;
  id.size = static_cast<std::int64_t>(info.st_size);
  // Whole nanoseconds in 64 bits: 2 s and 5 ns become 2000000005.
  id.modified_ns =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  id.changed_ns =
      static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  return id;
}

Result<std::string> read_fd(int fd, std::size_t size_hint) {
  std::string content;
  // The size is only a hint for the allocation; the loop runs to end of file, so a file that has
  // grown since fstat is still read whole.
  content.reserve(size_hint);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal arrived before any byte was read, so nothing is lost by trying again.
      if (errno == EINTR) continue;
      return Err(os_error_text(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  // Any stat failure gives nullopt, not just a missing file; symbolic links are followed.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return identity_of(info);
}

Result<std::string> read_whole_file(const std::filesystem::path& path, FileIdentity* identity,
                                    UniqueFd* opened) {
  // Opened without waiting: a FIFO put in a file's place would hold the read until some
  // writer came. Only a regular file is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Err(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Err(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return Err(std::string("not a regular file"));
  // Taken before the read, and left set even when the read then fails.
  if (identity != nullptr) *identity = identity_of(info);
  auto content = read_fd(fd.get(), static_cast<std::size_t>(info.st_size));
  // Handed over only on success, with the file offset at the end: a caller that reads it again
  // must seek first.
  if (content && opened != nullptr) *opened = std::move(fd);
  return content;
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // A lookup that fails counts as not existing.
  return std::filesystem::exists(path, ec) && !ec;
}

Result<std::string> read_private_file(const std::filesystem::path& path, std::string_view what) {
  // "settings file '/x'" where the caller names the file's kind, "'/x'" where not.
  const std::string named = what.empty() ? fmt::format("'{}'", path.string())
                                         : fmt::format("{} '{}'", what, path.string());
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Err(fmt::format("cannot read {}: {}", named, os_error_text(errno)));
  // Checked on the open file, so the file read is the file checked.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return Err(fmt::format("cannot read {}: {}", named, os_error_text(errno)));
  }
  // Any group or other bit refuses the file: 0640 & 077 leaves 040, while 0600 and 0400 leave 0.
  if ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
    return Err(fmt::format(
        "{} may be read by other users; it must belong to this user with mode 0600", named));
  }
  auto content = read_fd(fd.get(), static_cast<std::size_t>(info.st_size));
  if (!content) return Err(fmt::format("cannot read {}: {}", named, content.error()));
  return content;
}

}  // namespace corvane::platform
