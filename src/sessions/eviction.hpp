#pragma once
// The eviction classes of the value cache, in the order a sweep takes its candidates:
// import/export progress first, then large values, then ordinary ones, and the unit's
// small system values last. Values that some window watches are never candidates.

#include <cstdint>
#include <string_view>

namespace corvane::sessions {

enum class EvictionClass : std::uint8_t {
  import_export = 0,  // the topic contains "importExport"
  large = 1,          // a payload above the large-value threshold
  ordinary = 2,
  system = 3,  // a small value of one of the unit's system topics
};

EvictionClass eviction_class(std::string_view topic, std::uint64_t payload_length,
                             std::uint64_t large_value_threshold);

}  // namespace corvane::sessions
