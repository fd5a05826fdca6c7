#pragma once
// Which source file mode shows: the CSV files imported into the trend-log database, or
// exactly one native dataset, never both. Every file-mode read asks first.

#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "records/trend/command_results.hpp"
#include "trend/trend_log_state.hpp"

namespace corvane::trend {

// "csv", "native" or "none" with the counts. Errors: "Failed to inspect imported CSV
// files: " with the store's text, the native store's own texts, "File mode contains more
// than one native dataset; delete the extra data before continuing", "File mode contains
// both CSV and native data; delete one source before continuing".
Result<records::FileDataSource> resolve_file_data_source(TrendLogState& state);

// The bundle id when a native dataset is the source; none for CSV data or no data.
Result<std::optional<std::string>> require_file_data_source(TrendLogState& state);

// What the native-dataset branches of the file-mode commands answer when no native dataset
// store was handed to the trend area (a console assembled without the native area).
inline constexpr char k_native_not_available[] =
    "Native datasets are not available in this version of the console";

// The native area's reader, or the not-available text.
Result<std::shared_ptr<NativeDatasetReader>> native_reader_of(const TrendLogState& state);

}  // namespace corvane::trend
