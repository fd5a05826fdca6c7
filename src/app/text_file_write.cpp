#include "app/text_file_write.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/link_free_folder.hpp"

namespace corvane::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_link_refused = "Invalid path: symbolic links not allowed";

bool names_system_folder(std::string_view path) {
  // Only ASCII letters can lower-case into these prefixes.
  std::string lower(path.substr(0, 16));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.starts_with("c:\\windows") || lower.starts_with("c:\\program files");
}

}  // namespace

Status write_text_file(const SaveDialogPaths& chosen, std::string_view path_text,
                       std::string_view contents, bool secret) {
  if (path_text.find("..") != std::string_view::npos)
    return Err("Invalid path: path traversal not allowed");
  if (names_system_folder(path_text))
    return Err("Invalid path: cannot write to system directories");
  const fs::path path(path_text);
  const auto chosen_folder = path.is_absolute() ? chosen.chosen_folder(path) : std::nullopt;
  if (!chosen_folder) return Err("Invalid path: not chosen in a save dialog");
  // The folder as resolved when the user chose it, opened without following links: a
  // link put on the way since then, or in place of the file, is refused, so the file
  // lands where the user chose and nowhere a link points.
  auto folder = platform::open_link_free_folder(*chosen_folder, true);
  if (!folder) {
    if (folder.error().symbolic_link) return Err(std::string(k_link_refused));
    return Err(folder.error().text);
  }
  const std::string name = path.filename().string();
  if (platform::is_link_at(folder->get(), name)) return Err(std::string(k_link_refused));
  // The new file replaces the old one by a rename, so a secret never passes through a
  // file that others could read, nor through one they hold open.
  platform::AtomicWriteOptions options;
  if (secret) options.mode = 0600;
  return platform::write_file_atomically_at(folder->get(), name, contents, options);
}

void register_text_file_command(SaveDialogPaths& chosen, host::CommandRegistry& registry) {
  registry.add_blocking(
      "write_text_file", [&chosen](host::CommandCall& call) -> host::CommandOutcome {
        auto written = write_text_file(chosen, call.args.text("path"), call.args.text("contents"),
                                       call.args.optional_boolean("secret").value_or(false));
        if (!written) return host::command_error(written.error());
        return nullptr;
      });
}

}  // namespace corvane::app
