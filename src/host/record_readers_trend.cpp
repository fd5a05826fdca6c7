// The command table's readers of the trend, template, layout and preset records.

#include <vector>

#include "host/record_reader.hpp"
#include "records/monitoring_preset.hpp"
#include "records/trend/log_csv_export.hpp"
#include "records/trend/trend_requests.hpp"
#include "records/trend_template.hpp"
#include "records/widgets.hpp"

namespace corvane::host {

template Result<std::any> read_record_arg<records::DeviceTrendExportRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::DeviceTrendQueryRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::DeviceTrendRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::FileTrendExportRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::QueryRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::LogCsvExportRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::TrendTemplate>(const nlohmann::json&);
template Result<std::any> read_record_arg<std::vector<records::TrendTemplate>>(
    const nlohmann::json&);
template Result<std::any> read_record_arg<records::MonitoringLayout>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::MonitoringPreset>(const nlohmann::json&);

}  // namespace corvane::host
