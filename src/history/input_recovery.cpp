/*
 * Turns log text into rows line by line while counting what was accepted, recovered or skipped,
 * and settles at the end whether the losses are logged or amount to a failure. The two
 * compatibility decoders share one loop and differ in the record reader they pass in. Record text
 * is redacted before it is kept in a row or a sample.
 */
#include "history/input_recovery.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "history/history_rules.hpp"
#include "history/unicode_text.hpp"

namespace corvane::history {
namespace {

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// Decodes each line with `read_line`, which answers the row of a record or none.
template <class Row, class Read>
std::vector<Row> decode_lines(std::string_view text, std::string_view kind, Read read_line) {
  InputRecovery recovery;
  std::vector<Row> rows;
  std::uint64_t number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const auto raw = text.substr(start, end == std::string_view::npos ? end : end - start + 1);
    ++number;
    const auto line = normalize_record_line(raw);
    if (line.empty()) {
      // Padding is looked for in the raw line because normalising trims it away. Lines that are
      // merely blank, or hold just a comma, are dropped without being counted.
      if (holds_padding(raw)) recovery.skip(number, "padding without a record", raw);
    } else if (auto row = read_line(line)) {
      recovery.accept(holds_padding(raw));
      // Replaces the raw text of the row, which was built from the unredacted line.
      row->raw = redact_record_text(line);
      rows.push_back(std::move(*row));
    } else {
      recovery.skip(number, fmt::format("invalid {} record", kind), line);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  (void)recover_history_input(recovery, kind, "compatibility");
  // The recovery status is dropped above, so text without one valid record gives an empty list and
  // a log entry, not an error.
  return rows;
}

}  // namespace

void InputRecovery::skip(std::uint64_t line, std::string_view reason, std::string_view preview) {
  // Counted before the sample limit applies: seven skipped lines leave five samples and a count of
  // 7. The preview is redacted before it is cut, so redaction sees the whole text.
  ++skipped;
  if (samples.size() >= k_max_samples) return;
  samples.push_back(
      RecoverySample{line, std::string(reason),
                     first_characters(redact_record_text(preview), k_preview_characters)});
}

void InputRecovery::accept(bool has_padding) {
  // A padded record counts as both valid and recovered.
  ++valid;
  if (has_padding) ++recovered;
}

std::string_view normalize_record_line(std::string_view line) {
  return records::prepare_log_line(line);
}

std::string format_recovery_samples(const std::vector<RecoverySample>& samples) {
  std::string out = "[";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("({}, ", samples[i].line);
    append_quoted(out, samples[i].reason);
    out += ", ";
    append_quoted(out, samples[i].preview);
    out += ")";
  }
  out += "]";
  return out;
}

Status recover_history_input(const InputRecovery& recovery, std::string_view kind,
                             std::string_view day) {
  if (recovery.skipped == 0 && recovery.recovered == 0) return {};
  const auto level = recovery.skipped > 0 ? log::Level::warn : log::Level::debug;
  if (log::enabled(level, k_device_log_store_target)) {
    log::write(level, k_device_log_store_target,
               fmt::format("[HISTORY] Input recovery kind={} day={} valid={} recovered={} "
                           "skipped={} samples={}",
                           kind, day, recovery.valid, recovery.recovered, recovery.skipped,
                           format_recovery_samples(recovery.samples)));
  }
  // Empty input passes, since nothing was skipped. Two skipped and one valid only warn; two
  // skipped and none valid also fail.
  if (recovery.skipped > 0 && recovery.valid == 0)
    return Err(fmt::format("No valid {} history records for {}", kind, day));
  return {};
}

std::int64_t parse_legacy_time_ms(std::string_view text) {
  return records::history_time_text_ms(text);
}

std::vector<records::AlarmLogRow> parse_alarm_record_compat(std::string_view text) {
  return decode_lines<records::AlarmLogRow>(
      text, "alarm", [](std::string_view line) -> std::optional<records::AlarmLogRow> {
        auto record = records::read_alarm_record(line);
        if (!record) return std::nullopt;
        return records::alarm_log_row(*record, line);
      });
}

// A line the reader rejects is counted as skipped by the shared loop and does not stop the lines
// after it.
std::vector<records::AuditLogRow> parse_audit_record_compat(std::string_view text) {
  return decode_lines<records::AuditLogRow>(
      text, "audit", [](std::string_view line) -> std::optional<records::AuditLogRow> {
        auto record = records::read_audit_record(line);
        if (!record) return std::nullopt;
        return records::audit_log_row(*record, line);
      });
}

}  // namespace corvane::history
