#pragma once
// What every decoder of a unit's log text shares: the normalised line, the counts of
// accepted, recovered and skipped records with the first five samples, the end-of-input
// decision, the legacy time rule, and the compatibility decoders of the flat log pages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "records/history/log_records.hpp"

namespace corvane::history {

inline constexpr std::string_view k_device_log_store_target =
    "app_lib::trend_logs::device_log_store";

struct RecoverySample {
  std::uint64_t line = 0;
  std::string reason;
  std::string preview;  // at most 300 characters, sensitive members redacted
};

struct InputRecovery {
  static constexpr std::size_t k_max_samples = 5;
  static constexpr std::size_t k_preview_characters = 300;

  std::vector<RecoverySample> samples;
  std::uint64_t valid = 0;
  std::uint64_t recovered = 0;  // accepted records whose line held U+0000
  std::uint64_t skipped = 0;

  // Counts a rejected line or record and keeps its sample while fewer than five are kept.
  void skip(std::uint64_t line, std::string_view reason, std::string_view preview);
  // Counts an accepted record.
  void accept(bool has_padding);
};

// White space, U+FEFF and U+0000 trimmed from both ends, trailing commas removed, trimmed
// again.
std::string_view normalize_record_line(std::string_view line);

// Logs the counts when anything was skipped or recovered, and fails with "No valid {kind}
// history records for {day}" when records were skipped and none was valid.
Status recover_history_input(const InputRecovery& recovery, std::string_view kind,
                             std::string_view day);

// The legacy time rule: the second and third words as "%Y-%m-%d %H:%M:%S", counted as
// UTC; 0 when there are fewer than three words or they do not read.
std::int64_t parse_legacy_time_ms(std::string_view text);

// Every line of `text` as a flat log page row; lines that are no record yield none.
std::vector<records::AlarmLogRow> parse_alarm_record_compat(std::string_view text);
std::vector<records::AuditLogRow> parse_audit_record_compat(std::string_view text);

// The sample list as the diagnostic writes it: [(line, "reason", "preview"), ...].
std::string format_recovery_samples(const std::vector<RecoverySample>& samples);

}  // namespace corvane::history
