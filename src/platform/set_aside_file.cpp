#include "platform/set_aside_file.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

#include "core/time_text.hpp"
#include "platform/os_error.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

// Anything there, or nothing that can be seen for certain.
bool taken(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Renames without replacing: 0, or the errno of the failure (EEXIST when `to` is taken).
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: the name was free a moment ago.
  if (taken(to)) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The side files of `from` that exist follow it to `to`.
void move_side_files(const fs::path& from, const fs::path& to,
                     std::span<const std::string_view> side_files) {
  for (const auto suffix : side_files) {
    const fs::path side = with_suffix(from, suffix);
    if (taken(side)) (void)rename_no_replace(side, with_suffix(to, suffix));
  }
}

}  // namespace

fs::path aside_path(const fs::path& path, std::string_view infix,
                    std::chrono::system_clock::time_point now,
                    std::span<const std::string_view> side_files) {
  const std::string stem =
      path.string() + std::string(infix) + format_compact_date_time(utc_from_time_point(now));
  const auto free = [&](const fs::path& candidate) {
    if (taken(candidate)) return false;
    for (const auto suffix : side_files)
      if (taken(with_suffix(candidate, suffix))) return false;
    return true;
  };
  // A folder that cannot be looked into gives up soon: the rename then says why.
  fs::path candidate = stem;
  for (int n = 2; !free(candidate) && n <= 1000; ++n) candidate = stem + "-" + std::to_string(n);
  return candidate;
}

Result<fs::path> set_file_aside(const fs::path& path, std::string_view infix,
                                std::chrono::system_clock::time_point now,
                                std::span<const std::string_view> side_files) {
  for (int attempt = 1;; ++attempt) {
    const fs::path aside = aside_path(path, infix, now, side_files);
    const int failed = rename_no_replace(path, aside);
    if (failed == EEXIST && attempt < 10) continue;  // taken since it was chosen
    if (failed != 0) return Err(os_error_text(failed));
    move_side_files(path, aside, side_files);
    return aside;
  }
}

Status put_back_aside(const fs::path& aside, const fs::path& path,
                      std::span<const std::string_view> side_files) {
  if (const int failed = rename_no_replace(aside, path); failed != 0)
    return Err(os_error_text(failed));
  move_side_files(aside, path, side_files);
  return {};
}

std::string set_aside_notice(std::string_view what, const fs::path& path, std::string_view reason,
                             const fs::path& aside, std::string_view then) {
  std::string text(what);
  text.append(" ").append(path.string()).append(" could not be read (").append(reason);
  text.append("). It was kept unchanged as ").append(aside.string()).append("; ");
  text.append(then).append(".");
  return text;
}

}  // namespace corvane::platform
