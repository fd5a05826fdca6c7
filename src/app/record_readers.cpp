/*
 * Builds one checking function per record type and registers each under the record's name. A check
 * parses the JSON with the record layer's own rules and keeps only the verdict.
 */
#include "app/record_readers.hpp"

#include "app/args.hpp"
#include "records/command_payloads.hpp"
#include "records/devices.hpp"
#include "records/monitoring_preset.hpp"
#include "records/record.hpp"
#include "records/trend_template.hpp"
#include "records/widgets.hpp"

namespace corvane::app {
namespace {

// The answer is inverted from the parse: no value means the JSON was accepted, a string is the
// error message. The parsed record itself is dropped.
template <class T>
RecordReader reader_of() {
  return [](const nlohmann::json& value) -> std::optional<std::string> {
    auto read = records::from_value<T>(value);
    if (read) return std::nullopt;
    return read.error().message();
  };
}

}  // namespace

// Names and types are paired by hand; the compiler does not notice a name given the wrong record's
// reader.
void add_record_layer_readers(RecordReaders& readers) {
  readers.add("AddDevicePayload", reader_of<records::AddDevicePayload>());
  readers.add("AddDeviceOtrcPayload", reader_of<records::AddDeviceOtrcPayload>());
  readers.add("CreateGroupPayload", reader_of<records::CreateGroupPayload>());
  readers.add("CreateUserPayload", reader_of<records::CreateUserPayload>());
  readers.add("UpdateUserPayload", reader_of<records::UpdateUserPayload>());
  readers.add("Device", reader_of<records::Device>());
  readers.add("GroupsData", reader_of<records::GroupsData>());
  readers.add("MonitoringLayout", reader_of<records::MonitoringLayout>());
  readers.add("MonitoringPreset", reader_of<records::MonitoringPreset>());
  readers.add("TrendTemplate", reader_of<records::TrendTemplate>());
}

}  // namespace corvane::app
