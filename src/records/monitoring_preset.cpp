/*
 * Holds the one compiled copy of the MonitoringPreset record code and the optional-preset reader.
 */
#include "records/monitoring_preset.hpp"

namespace corvane::records {

CORVANE_RECORD_COMPILED_HERE(MonitoringPreset)

ReadResult<std::optional<MonitoringPreset>> deserialize_optional_preset(const Json& value) {
  return from_value<std::optional<MonitoringPreset>>(value);
}

}  // namespace corvane::records
