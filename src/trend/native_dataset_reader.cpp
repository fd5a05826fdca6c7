/*
 * Turns a window bound's text into epoch milliseconds, trying two notations in turn.
 */
#include "trend/native_dataset_reader.hpp"

#include "core/time_text.hpp"
#include "trend/csv_timestamp.hpp"

namespace corvane::trend {

Result<std::int64_t> parse_graph_timestamp(std::string_view text) {
  if (auto with_offset = parse_rfc3339_epoch_ms(text)) return *with_offset;
  // Static, so it is built once, on the first call that gets here.
  static const TimestampPatterns plain({"%Y-%m-%d %H:%M:%S"});
  if (auto utc = plain.match(text)) return *utc;
  return Err("Invalid native graph timestamp: " + std::string(text));
}

}  // namespace corvane::trend
