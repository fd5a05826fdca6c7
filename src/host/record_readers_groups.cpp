// The command table's readers of the groups records.

#include "host/record_reader.hpp"
#include "records/command_payloads.hpp"
#include "records/devices.hpp"
#include "records/groups_export.hpp"

namespace corvane::host {

// Compiles the readers for the groups records; each returns a std::any holding exactly the type
// named here, so a std::any_cast must ask for that same type, not a related one.
template Result<std::any> read_record_arg<records::CreateGroupPayload>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::GroupsData>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::ExportSelectionPayload>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::ImportGroupsMergePayload>(const nlohmann::json&);

}  // namespace corvane::host
