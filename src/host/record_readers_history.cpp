// The command table's readers of the history and native-format records.

#include "host/record_reader.hpp"
#include "records/history/history_query.hpp"
#include "records/history/history_requests.hpp"
#include "records/native/native_commands.hpp"

namespace corvane::host {

// Compiles the history and native-format readers from the template body in record_reader.hpp; a
// type may be explicitly instantiated only once in the program, so don't repeat these elsewhere.
template Result<std::any> read_record_arg<records::HistoryExportRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::HistoryLoadRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::HistoryQuery>(const nlohmann::json&);
// Covers a single record: a record_list argument would need
// read_record_arg<std::vector<records::MqttHistoryDay>>, a separate instance with its own line.
template Result<std::any> read_record_arg<records::MqttHistoryDay>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::MqttHistoryRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::NativeExportRequest>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::NativeLogExportRequest>(const nlohmann::json&);

}  // namespace corvane::host
