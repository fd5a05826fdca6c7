#pragma once
// The front end's commands on imported native datasets: the list of datasets, the data
// points of one, its deletion and its log CSV export. Each call resolves the native
// datasets folder, opens the registry with the dataset master key from the credential
// store (managed as `groups::NativeMasterKeyStore`) and drops it, wiping the key, before it
// answers. Also gives file mode its list of registered datasets.

#include <filesystem>
#include <functional>

#include "core/result.hpp"
#include "groups/native_master_key.hpp"
#include "host/area_context.hpp"
#include "host/command_registry.hpp"
#include "native/dataset_database.hpp"

namespace corvane::native {

// The per-user application data folder, or why it cannot be found.
using AppDataFolder = std::function<Result<std::filesystem::path>()>;

// "native-datasets" in the application data folder.
inline constexpr char k_native_datasets_folder[] = "native-datasets";

// A fresh registry context for one command. Errors: "Failed to get app data directory: {}"
// and those of `open_native_registry`.
Result<NativeDatasetRegistry> native_datasets_dir(const AppDataFolder& data_folder,
                                                  groups::NativeMasterKeyStore& keys);

void register_native_dataset_commands(host::AreaContext& context, host::CommandRegistry& commands,
                                      AppDataFolder data_folder);

}  // namespace corvane::native
