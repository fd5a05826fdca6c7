/*
 * Reads whole files and replaces them by way of a temporary file, with plain POSIX calls. A
 * replacement writes and syncs the temporary file, renames it over the target, then syncs the
 * folder; this order keeps a partly written file from ever appearing under the target's name.
 * Failures come back as texts built from errno, which is saved before close can change it.
 */
#include "groups/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace corvane::groups {

namespace fs = std::filesystem;

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

Result<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(os_error_text(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data arrived; nothing is lost by trying again.
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return Err(os_error_text(saved));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  // Any kind of entry counts, a folder included.
  return fs::exists(path, ec) && !ec;
}

Status sync_folder(const fs::path& folder) {
  // A bare file name has an empty parent path, which here means the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(os_error_text(errno));
  const int rc = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return Err(os_error_text(saved));
  return {};
}

namespace {

Status write_and_sync(const fs::path& temp, std::string_view content, unsigned mode) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Err(os_error_text(errno));
  // An existing temporary file keeps its old mode through O_CREAT; set it before writing.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    const int saved = errno;
    ::close(fd);
    return Err(os_error_text(saved));
  }
  std::size_t written = 0;
  while (written < content.size()) {
    // A write may take only part of the data, so each round continues behind the bytes already
    // written.
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return Err(os_error_text(saved));
    }
    written += static_cast<std::size_t>(n);
  }
  // Must come before the rename; otherwise a crash could leave the new name on content that never
  // reached the disk.
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    return Err(os_error_text(saved));
  }
  // Some file systems report a failed write only on close, so this result counts too.
  if (::close(fd) != 0) return Err(os_error_text(errno));
  return {};
}

}  // namespace

Status replace_file_through(const fs::path& target, const fs::path& temp, std::string_view content,
                            unsigned mode) {
  if (auto st = write_and_sync(temp, content, mode); !st) {
    return Err(fmt::format("write tmp failed: {}", st.error()));
  }
  // Rename works only within one file system, so `temp` must lie on the same one as `target`.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return Err(fmt::format("atomic rename failed: {}", os_error_text(errno)));
  }
  // The new content is in place; a failed folder sync only weakens crash safety.
  (void)sync_folder(target.parent_path());
  return {};
}

Status replace_file_atomically(const fs::path& target, std::string_view content,
                               std::string_view tag, unsigned mode) {
  fs::path temp = target;
  // Appends to the file name without a separator: "a.json" with tag "x" gives "a.json.x.tmp".
  // Concurrent writers of one target need different tags, or they would write into the same
  // temporary file.
  temp += fmt::format(".{}.tmp", tag);
  return replace_file_through(target, temp, content, mode);
}

}  // namespace corvane::groups
