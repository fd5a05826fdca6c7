#include "platform/stale_temp_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// When this process started, as file times count: a file changed since then may be an
// export's of another console that is still running.
const fs::file_time_type k_process_start = fs::file_time_type::clock::now();

struct FilesInUse {
  std::mutex mutex;
  std::multiset<std::string> paths;
};

FilesInUse& files_in_use() {
  static FilesInUse files;
  return files;
}

// The file in a work folder whose lock a running process holds.
constexpr const char* k_work_folder_lock = ".in-use";

bool held_by_a_running_process(const fs::path& folder) {
  const int fd = ::open((folder / k_work_folder_lock).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool in_use(const fs::path& path) {
  auto& files = files_in_use();
  std::lock_guard lock(files.mutex);
  return files.paths.contains(path.lexically_normal().string());
}

// Links are never of a kind: what they point at is not the sweep's.
bool is_of_kind(const fs::path& path, fs::file_type kind) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == kind && !error;
}

bool is_leftover(const fs::path& path, fs::file_type kind) {
  if (!is_of_kind(path, kind) || in_use(path)) return false;
  std::error_code error;
  const auto changed = fs::last_write_time(path, error);
  if (error || changed >= k_process_start) return false;
  return kind != fs::file_type::directory || !held_by_a_running_process(path);
}

// Removes the entries of `kind` in `folder` whose names `ours` accepts; `leftovers_only`
// keeps those in use or changed since this process started.
std::size_t sweep(const fs::path& folder, const std::function<bool(std::string_view)>& ours,
                  fs::file_type kind, bool leftovers_only) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!ours(name)) continue;
    if (leftovers_only ? !is_leftover(it->path(), kind) : !is_of_kind(it->path(), kind)) continue;
    std::error_code remove_ec;
    const bool gone = kind == fs::file_type::directory
                          ? fs::remove_all(it->path(), remove_ec) > 0 && !remove_ec
                          : fs::remove(it->path(), remove_ec);
    if (gone) ++removed;
  }
  return removed;
}

}  // namespace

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

std::size_t remove_stale_temp_files(const fs::path& folder,
                                    const std::function<bool(std::string_view entry)>& ours) {
  return sweep(folder, ours, fs::file_type::regular, false);
}

TempFileInUse::TempFileInUse(fs::path path) : path_(path.lexically_normal()) {
  auto& files = files_in_use();
  std::lock_guard lock(files.mutex);
  files.paths.insert(path_.string());
}

TempFileInUse::TempFileInUse(TempFileInUse&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TempFileInUse::~TempFileInUse() {
  if (path_.empty()) return;
  auto& files = files_in_use();
  std::lock_guard lock(files.mutex);
  if (auto at = files.paths.find(path_.string()); at != files.paths.end()) files.paths.erase(at);
}

WorkFolderInUse::WorkFolderInUse(const fs::path& folder)
    : fd_(::open((folder / k_work_folder_lock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                 0600)) {
  // A folder that cannot be marked is swept by the time rule alone, as before.
  if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
}

WorkFolderInUse::~WorkFolderInUse() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t remove_leftover_temp_files(const fs::path& folder,
                                       const std::function<bool(std::string_view entry)>& ours) {
  return sweep(folder, ours, fs::file_type::regular, true);
}

std::size_t remove_leftover_temp_folders(const fs::path& folder,
                                         const std::function<bool(std::string_view entry)>& ours) {
  return sweep(folder, ours, fs::file_type::directory, true);
}

}  // namespace corvane::platform
