// The command table's readers of the user records.

#include "host/record_reader.hpp"
#include "records/command_payloads.hpp"

namespace corvane::host {

template Result<std::any> read_record_arg<records::CreateUserPayload>(const nlohmann::json&);
template Result<std::any> read_record_arg<records::UpdateUserPayload>(const nlohmann::json&);

}  // namespace corvane::host
