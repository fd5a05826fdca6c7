#pragma once
// The native side of the trend area's file mode: a reader of imported native datasets that
// the trend-log commands call when the file-mode source is a native dataset. Each call
// opens the dataset registry with the dataset master key (managed as
// `groups::NativeMasterKeyStore`) and drops it, wiping the key, before it returns.

#include "host/area_context.hpp"
#include "native/dataset_commands.hpp"

namespace corvane::native {

// Hands the reader to the managed `trend::TrendLogState`; without one there is no file mode
// to serve and nothing happens.
void register_file_mode_reader(host::AreaContext& context, AppDataFolder data_folder);

}  // namespace corvane::native
