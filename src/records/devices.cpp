// The groups file's records, compiled once for every file that reads or writes them.
#include "records/devices.hpp"

namespace corvane::records {

CORVANE_RECORD_COMPILED_HERE(GroupsData)
CORVANE_RECORD_COMPILED_HERE(Group)
CORVANE_RECORD_COMPILED_HERE(Device)

}  // namespace corvane::records
