#include "trend/csv_export_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"

namespace corvane::trend {
namespace {

std::filesystem::path folder_of(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Best effort: the renamed entry is made durable with its folder. The file's own data was
// synced before the rename, so a failure here cannot leave a torn file under the target.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::filesystem::path> csv_export_temp_path(const std::filesystem::path& target) {
  const auto name = target.filename();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name.native())) {
    return Err("Choose a valid CSV output path");
  }
  const auto id = Uuid::random_v4();
  return folder_of(target) / ("." + name.native() + "." + hex_encode(id.bytes()) + ".partial");
}

Status publish_csv_export(const std::filesystem::path& temp_path,
                          const std::filesystem::path& target) {
  if (std::rename(temp_path.c_str(), target.c_str()) != 0) {
    const int code = errno;
    return Err(fmt::format("Failed to publish CSV export: {} (os error {})",
                           std::generic_category().message(code), code));
  }
  sync_folder(folder_of(target));
  return {};
}

}  // namespace corvane::trend
