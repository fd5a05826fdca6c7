// The command table's readers of the trend template, layout and preset records.

#include <vector>

#include "host/record_reader.hpp"
#include "records/monitoring_preset.hpp"
#include "records/trend_template.hpp"
#include "records/widgets.hpp"

namespace corvane::host {

template Result<std::any> read_record_arg<records::TrendTemplate>(const nlohmann::json&);
template Result<std::any> read_record_arg<std::vector<records::TrendTemplate>>(
    const nlohmann::json&);
template Result<std::any> read_record_arg<records::MonitoringLayout>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::MonitoringPreset>(const nlohmann::json&);

}  // namespace corvane::host
