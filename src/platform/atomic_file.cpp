#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace corvane::platform {
namespace {

// One lock per target (folder inode and name), kept while anyone uses it.
std::shared_ptr<std::mutex> lock_for(const std::string& key) {
  static std::mutex table_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> table;
  std::lock_guard lock(table_mutex);
  auto& slot = table[key];
  auto existing = slot.lock();
  if (existing) return existing;
  auto created = std::make_shared<std::mutex>();
  slot = created;
  std::erase_if(table, [](const auto& entry) { return entry.second.expired(); });
  return created;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error_text(errno));
    }
    if (n == 0) return Err(os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string random_suffix() {
  static constexpr std::string_view k_chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, k_chars.size() - 1);
  std::string out(6, 'x');
  for (auto& c : out) c = k_chars[pick(engine)];
  return out;
}

struct TempFile {
  UniqueFd fd;
  std::string name;
  // The size of a reused file before it was written over.
  off_t reused_size = 0;
};

// A file left under the temporary name that may be written over: a regular file of this
// user's, never a link, and under no other name (not a hard link to the target or a
// backup), so that no other name ever sees the bytes change.
UniqueFd open_reusable(int folder_fd, const std::string& fixed, off_t& size) {
  UniqueFd fd(::openat(folder_fd, fixed.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) return {};
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid()) return {};
  size = info.st_size;
  return fd;
}

// Creates the temporary file, never through an existing entry or link.
Result<TempFile> create_temp(int folder_fd, const std::string& name, const std::string& fixed,
                             bool reuse) {
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!fixed.empty()) {
    if (reuse) {
      off_t size = 0;
      if (UniqueFd fd = open_reusable(folder_fd, fixed, size)) {
        return TempFile{std::move(fd), fixed, size};
      }
    }
    if (::unlinkat(folder_fd, fixed.c_str(), 0) != 0 && errno != ENOENT) {
      return Err(os_error_text(errno));
    }
    UniqueFd fd(::openat(folder_fd, fixed.c_str(), flags, 0600));
    if (!fd) return Err(os_error_text(errno));
    return TempFile{std::move(fd), fixed};
  }
  for (int attempt = 0;; ++attempt) {
    std::string temp = "." + name + ".tmp-" + random_suffix();
    UniqueFd fd(::openat(folder_fd, temp.c_str(), flags, 0600));
    if (fd) return TempFile{std::move(fd), std::move(temp)};
    if (errno != EEXIST || attempt == 100) return Err(os_error_text(errno));
  }
}

// A read-only descriptor of the file `writer` writes, opened by its name `temp`; none
// when that name no longer leads to it.
UniqueFd open_same_file(int folder_fd, const std::string& temp, int writer) {
  UniqueFd reader(::openat(folder_fd, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat written {};
  struct stat opened {};
  if (!reader || ::fstat(writer, &written) != 0 || ::fstat(reader.get(), &opened) != 0 ||
      written.st_dev != opened.st_dev || written.st_ino != opened.st_ino) {
    return {};
  }
  return reader;
}

}  // namespace

Status write_file_atomically_at(int folder_fd, const std::string& name, std::string_view bytes,
                                const AtomicWriteOptions& options) {
  auto failed = [&](std::string_view stage, std::string text) -> Status {
    return Err(options.stage_prefixes ? std::string(stage) + text : std::move(text));
  };
  struct stat folder_info {};
  if (::fstat(folder_fd, &folder_info) != 0) {
    return failed("write tmp failed: ", os_error_text(errno));
  }
  const auto guard = lock_for(std::to_string(folder_info.st_dev) + ":" +
                              std::to_string(folder_info.st_ino) + "/" + name);
  std::lock_guard lock(*guard);

  mode_t mode = 0644;
  if (options.mode) {
    mode = static_cast<mode_t>(*options.mode);
  } else if (struct stat existing{};
             ::fstatat(folder_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
  }

  auto created = create_temp(folder_fd, name, options.temp_name, options.reuse_temp);
  if (!created) return failed("write tmp failed: ", created.error());
  UniqueFd fd = std::move(created->fd);
  const std::string temp = std::move(created->name);
  auto discard = [&](std::string_view stage, int error_number) -> Status {
    fd.reset();
    ::unlinkat(folder_fd, temp.c_str(), 0);
    return failed(stage, os_error_text(error_number));
  };
  // The mode is the file's from the start: no byte is ever readable under another one.
  if (::fchmod(fd.get(), mode) != 0) return discard("write tmp failed: ", errno);
  if (auto written = write_all(fd.get(), bytes); !written) {
    fd.reset();
    ::unlinkat(folder_fd, temp.c_str(), 0);
    return failed("write tmp failed: ", written.error());
  }
  // A reused file longer than the new bytes loses its tail.
  if (created->reused_size > static_cast<off_t>(bytes.size()) &&
      ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) {
    return discard("write tmp failed: ", errno);
  }
  if (options.modified) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(options.modified->time_since_epoch())
            .count();
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
    if (::futimens(fd.get(), times) != 0) return discard("write tmp failed: ", errno);
  }
  if (options.sync && ::fsync(fd.get()) != 0) return discard("write tmp failed: ", errno);
  UniqueFd reader;
  if (options.opened != nullptr) reader = open_same_file(folder_fd, temp, fd.get());
  if (::close(fd.release()) != 0) {
    const int error_number = errno;
    ::unlinkat(folder_fd, temp.c_str(), 0);
    return failed("write tmp failed: ", os_error_text(error_number));
  }
  if (options.before_rename) options.before_rename();
  if (::renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0) {
    const int error_number = errno;
    ::unlinkat(folder_fd, temp.c_str(), 0);
    return failed("atomic rename failed: ", os_error_text(error_number));
  }
  // The new bytes are in place; a failed folder sync only weakens crash safety.
  if (options.sync) (void)::fsync(folder_fd);
  if (options.opened != nullptr) *options.opened = std::move(reader);
  return {};
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const AtomicWriteOptions& options) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) {
    const std::string text = os_error_text(errno);
    return Err(options.stage_prefixes ? "write tmp failed: " + text : text);
  }
  return write_file_atomically_at(folder_fd.get(), path.filename().string(), bytes, options);
}

Status sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Err(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return Err(os_error_text(errno));
  return {};
}

}  // namespace corvane::platform
