#pragma once
// The security audit log: an append-only record of the USB-attached unit's security
// events. One JSON line per event in a daily file "security_audit_<date>.log", each line
// signed with HMAC-SHA-256 under a 32-byte key kept beside the files
// (".audit_hmac.key"). Files move aside past 10,000,000 bytes and go after 365 days.
// When the log cannot be set up, records go to standard error instead; nothing here
// ever fails its caller.
//
// One logger serves the process (`audit_otg_event`, `cleanup_security_audit`); tests
// build their own SecurityAuditLogger over a folder and a clock of their choosing.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::supervise {

enum class AuditSeverity : std::uint8_t { info = 0, warn = 1, crit = 2 };

std::string_view audit_severity_text(AuditSeverity severity);  // "INFO", "WARN", "CRIT"

inline constexpr std::string_view k_audit_key_file = ".audit_hmac.key";
inline constexpr std::uintmax_t k_audit_rotate_bytes = 10'000'000;
inline constexpr std::chrono::seconds k_audit_retention{31'536'000};

// The folder: $APPDATA/com.corvane.korbethimal/security_audit when APPDATA is set,
// else security_audit/ in the application's data folder. Error: "Failed to get APPDATA
// directory".
Result<std::filesystem::path> security_audit_dir();

// A record's text as it stands between the quotes of its JSON line: JSON string
// escaping, so that every line is valid JSON whatever the caller passes (invalid UTF-8
// becomes U+FFFD).
std::string escape_audit_text(std::string_view text);

// The 64 lower-case hex digits of HMAC-SHA-256 of `text` under `key`.
std::string audit_record_hmac(std::span<const std::uint8_t> key, std::string_view text);

class SecurityAuditLogger {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // Sets the log up in `folder` (its error text sends it into fallback mode) and
  // writes AUDIT_INIT; `now` gives the wall-clock time of records and file names.
  // Set-up failures are reported on standard error.
  SecurityAuditLogger(Result<std::filesystem::path> folder, WallClock now);
  ~SecurityAuditLogger();
  SecurityAuditLogger(const SecurityAuditLogger&) = delete;
  SecurityAuditLogger& operator=(const SecurityAuditLogger&) = delete;

  // One record; a failure is reported on standard error and the record is lost. Any
  // thread: records never interleave.
  void audit(AuditSeverity severity, std::string_view event_type, std::string_view message);
  // Removes the folder's log files last written more than 365 days ago.
  void cleanup();

  bool fallback() const;
  std::optional<std::filesystem::path> folder() const;

 private:
  Status set_up(const std::filesystem::path& folder);
  Status open_audit_log_file();
  Status write_security_audit(AuditSeverity severity, std::string_view event_type,
                              std::string_view message);
  std::filesystem::path rotated_name(const std::string& date) const;
  void close_file();

  mutable std::mutex mutex_;
  WallClock now_;
  int fd_ = -1;
  std::optional<std::filesystem::path> folder_;
  std::string date_;
  std::array<std::uint8_t, 32> key_{};
  bool fallback_ = true;
};

// The process's logger, set up on first use in security_audit_dir().
void audit_otg_event(AuditSeverity severity, std::string_view event_type, std::string_view message);
void cleanup_security_audit();

}  // namespace corvane::supervise
