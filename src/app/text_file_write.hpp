#pragma once
// `write_text_file`: writes a text the pages produced to a file the user chose in a
// save dialog of this process, replacing it whole.

#include <filesystem>
#include <string_view>

#include "app/save_dialog.hpp"
#include "core/result.hpp"
#include "host/command_registry.hpp"

namespace corvane::app {

// Refuses a path with "..", one in the system folders, one not chosen in a save dialog,
// and one with a symbolic link below the folder the dialog answered (as resolved then)
// or in place of the file; creates missing parent folders below the nearest existing one.
Status write_text_file(const SaveDialogPaths& chosen, std::string_view path,
                       std::string_view contents);

void register_text_file_command(SaveDialogPaths& chosen, host::CommandRegistry& registry);

}  // namespace corvane::app
