#pragma once
// `write_text_file`: writes a text the pages produced to a file the user chose in a
// save dialog of this process, replacing it whole. A text the pages mark as a secret
// (exported credentials, recovery codes) lands in a file readable by its owner alone.

#include <filesystem>
#include <string_view>

#include "app/save_dialog.hpp"
#include "core/result.hpp"
#include "host/command_registry.hpp"

namespace corvane::app {

// Refuses a path with "..", one in the system folders, one not chosen in a save dialog,
// and one with a symbolic link below the folder the dialog answered (as resolved then)
// or in place of the file; creates missing parent folders below the nearest existing one.
// A secret's file is 0600 from its creation on, whatever the file it replaces allowed;
// any other file keeps the bits of the one it replaces (0644 when new).
Status write_text_file(const SaveDialogPaths& chosen, std::string_view path,
                       std::string_view contents, bool secret = false);

void register_text_file_command(SaveDialogPaths& chosen, host::CommandRegistry& registry);

}  // namespace corvane::app
