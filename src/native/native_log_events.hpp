#pragma once
// Storing a package's alarm and audit history in a new dataset: one display-ready row per
// viewer record, in list order, all alarms before all audits. Runs on the import's
// connection inside its open transaction; a failure leaves the rows to the rollback.

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "records/native/viewer_records.hpp"

namespace corvane::native {

// The decrypted viewer records of a package, in envelope order.
struct NativeViewerLists {
  std::vector<records::NativeViewerTopic> topics;
  std::vector<records::NativeViewerAlarm> alarms;
  std::vector<records::NativeViewerAudit> audits;
};

struct NativeLogCounts {
  std::uint64_t alarms = 0;
  std::uint64_t audits = 0;
};

// Errors: "Failed to store native alarm history: {}", "Failed to store native audit
// history: {}".
Result<NativeLogCounts> store_native_log_events(Database& connection,
                                                const NativeViewerLists& viewer_payload);

}  // namespace corvane::native
