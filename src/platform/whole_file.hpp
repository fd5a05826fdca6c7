#pragma once
// Reading whole files, and telling whether a file is still the one that was read.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace corvane::platform {

// What tells one version of a file from another without reading it: a file replaced by
// a rename has a new inode, one written in place a new size or change time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed), or none when it cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The whole regular file (anything else at `path` is refused without waiting on it);
// errors carry the system's text. `identity`, when given, receives the identity of the
// very file that was read, and `opened` that file still open.
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    FileIdentity* identity = nullptr, UniqueFd* opened = nullptr);

// Whether something exists at `path`; a failed query counts as missing.
bool file_exists(const std::filesystem::path& path);

// A settings file that holds secrets: refused unless it belongs to this user and neither
// group nor others have any permission on it. Errors name the file (after `what`, its
// kind, when given) and the reason.
Result<std::string> read_private_file(const std::filesystem::path& path,
                                      std::string_view what = {});

}  // namespace corvane::platform
