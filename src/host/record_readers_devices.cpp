// The command table's readers of the device records.

#include "host/record_reader.hpp"
#include "records/command_payloads.hpp"
#include "records/devices.hpp"
#include "records/groups_export.hpp"

namespace corvane::host {

// Compiles the device record readers that record_arg points at; each parses the JSON through
// from_value and returns the record in a std::any, or only the error's message on failure.
template Result<std::any> read_record_arg<records::AddDeviceOtrcPayload>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::AddDevicePayload>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::Device>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::ImportDevicesPayload>(const nlohmann::json&);

}  // namespace corvane::host
