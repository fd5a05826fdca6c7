#include "platform/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// The process id the holder wrote: digits up to a line end or the end of the file.
std::optional<pid_t> holder_named_in(int fd) {
  char text[32];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  if (n <= 0) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text, text + n, pid);
  if (error != std::errc() || pid <= 0) return std::nullopt;
  if (end != text + n && *end != '\n') return std::nullopt;
  return pid;
}

DataFolderClaim unavailable(std::string error) {
  DataFolderClaim claim;
  claim.error = std::move(error);
  return claim;
}

}  // namespace

DataFolderClaim claim_data_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unavailable(fmt::format("cannot make {}: {}", folder.string(), os_error_text(ec)));
  const fs::path path = folder / k_data_folder_lock_name;
  // Neither a link nor a FIFO in its place can hold the open: O_NOFOLLOW refuses the one,
  // O_NONBLOCK keeps the other from waiting for a writer, and only a regular file is taken.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd)
    return unavailable(fmt::format("cannot open {}: {}", path.string(), os_error_text(errno)));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return unavailable(fmt::format("cannot read {}: {}", path.string(), os_error_text(errno)));
  }
  if (!S_ISREG(info.st_mode)) return unavailable(path.string() + " is not a regular file");
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      return unavailable(fmt::format("cannot lock {}: {}", path.string(), os_error_text(errno)));
    }
    DataFolderClaim claim;
    claim.kind = DataFolderClaim::Kind::in_use;
    claim.holder = holder_named_in(fd.get());
    return claim;
  }
  // Written over the old text before it is cut to length, so that a console turned away
  // meanwhile reads a whole number.
  const std::string pid = fmt::format("{}\n", ::getpid());
  if (::pwrite(fd.get(), pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size())) {
    (void)::ftruncate(fd.get(), static_cast<off_t>(pid.size()));
  }
  DataFolderClaim claim;
  claim.kind = DataFolderClaim::Kind::held;
  claim.lock = std::move(fd);
  return claim;
}

std::string data_folder_in_use_text(const fs::path& folder, std::optional<pid_t> holder) {
  const std::string who = holder ? fmt::format(" (process {})", *holder) : std::string();
  return fmt::format(
      "Another console{} is using the data folder {}: only one console at a time can use it", who,
      folder.string());
}

}  // namespace corvane::platform
