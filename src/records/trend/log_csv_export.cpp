/*
 * Reads the request in two steps: the first finds `kind` and buffers the other fields, the second
 * decodes that buffer as the chosen alternative, so the tag need not come first.
 */
#include "records/trend/log_csv_export.hpp"

#include <array>

#include "records/tagged.hpp"

namespace corvane::records {
namespace {

// The order matters: the index of the matched name selects the alternative in read(), with 0 for
// notifications.
constexpr std::array<std::string_view, 2> kinds = {"notifications", "audit"};

template <class Alternative>
ReadResult<LogCsvExportRequest> read_alternative(const Buffered& rest) {
  auto v = from_buffered<Alternative>(rest);
  if (!v) return Err(std::move(v).error());
  return LogCsvExportRequest{std::move(*v)};
}

}  // namespace

ReadResult<LogCsvExportRequest> Codec<LogCsvExportRequest>::read(Reader& r) {
  auto tagged =
      read_internally_tagged(r, "internally tagged enum LogCsvExportRequest", "kind", kinds);
  if (!tagged) return Err(std::move(tagged).error());
  if (tagged->variant == 0)
    return read_alternative<LogCsvExportRequest::Notifications>(tagged->content);
  return read_alternative<LogCsvExportRequest::Audit>(tagged->content);
}

}  // namespace corvane::records
