#include "app/text_file_write.hpp"

#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace corvane::app {
namespace fs = std::filesystem;

Status write_text_file(const SaveDialogPaths& chosen, std::string_view path_text,
                       std::string_view contents) {
  if (path_text.find("..") != std::string_view::npos)
    return Err("Invalid path: path traversal not allowed");
  const fs::path path(path_text);
  if (!path.is_absolute() || !chosen.was_chosen(path)) {
    return Err("Invalid path: not chosen in a save dialog");
  }
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(path, error)))
    return Err("Invalid path: symbolic links not allowed");
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), error);
    if (error) return Err(platform::os_error_text(error));
  }
  return platform::write_file_atomically(path, contents);
}

void register_text_file_command(SaveDialogPaths& chosen, host::CommandRegistry& registry) {
  registry.add_blocking(
      "write_text_file", [&chosen](host::CommandCall& call) -> host::CommandOutcome {
        auto written = write_text_file(chosen, call.args.text("path"), call.args.text("contents"));
        if (!written) return host::command_error(written.error());
        return nullptr;
      });
}

}  // namespace corvane::app
