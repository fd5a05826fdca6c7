// The command table's readers of the trend query and export records.

#include "host/record_reader.hpp"
#include "records/trend/log_csv_export.hpp"
#include "records/trend/trend_requests.hpp"

namespace corvane::host {

// An explicit instantiation: the compiler emits read_record_arg for this record type here, in this
// translation unit, where others can link to it. The template's definition and the record's header
// must therefore both be included above the line.
template Result<std::any> read_record_arg<records::DeviceTrendExportRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::DeviceTrendQueryRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::DeviceTrendRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::FileTrendExportRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::QueryRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::LogCsvExportRequest>(const nlohmann::json&);

}  // namespace corvane::host
