#pragma once
// The command that imports a native package as the one native dataset of file mode
// (`import_native_format`): under the trend job lock, refused while CSV data is loaded;
// the package is unlocked, imported into the registry, and every other dataset removed.

#include <functional>
#include <string>

#include "core/result.hpp"
#include "host/area_context.hpp"
#include "host/command_registry.hpp"
#include "native/dataset_commands.hpp"
#include "native/dataset_import.hpp"

namespace corvane::native {

// Opens, verifies and unlocks the package at `path` with the passphrase as the user gave
// it (a blank one stands for the installation's default package passphrase). Runs on the
// blocking pool; its error texts reach the front end unchanged.
using NativePackageUnlocker = std::function<Result<NativePackageContents>(
    const std::string& path, const std::string& passphrase)>;

// Removes every registered dataset but `keep`; the first failure stops it.
Status remove_other_native_datasets(const NativeDatasetRegistry& registry, std::string_view keep);

void register_native_import_command(host::CommandRegistry& commands, AppDataFolder data_folder,
                                    NativePackageUnlocker unlock);

}  // namespace corvane::native
