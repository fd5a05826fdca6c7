/*
 * Turns security events into signed JSON lines in a day file, or into standard error text once
 * set-up has failed. The constructor prepares folder, key and file and writes the first record.
 * After that each record passes from `audit` through `write_security_audit`, which has
 * `open_audit_log_file` settle on the right file, then escapes, signs and appends. The open
 * descriptor, its date, the folder and the key belong together and change only in the constructor,
 * the destructor or under `mutex_`. The free functions at the end go through one logger built on
 * first use.
 */
#include "supervise/security_audit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/crypto/random.hpp"
#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "core/time_text.hpp"
#include "platform/app_folders.hpp"
#include "platform/os_error.hpp"
#include "platform/utf8.hpp"

namespace corvane::supervise {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_init_message =
    "Security audit logging system initialized with HMAC integrity protection";

// Call this straight after the failing call: any system call in between may overwrite errno.
std::string errno_text() { return platform::os_error_text(errno); }

std::string date_text(std::chrono::system_clock::time_point now) {
  return format_date(utc_from_time_point(now));
}

// "%Y%m%d_%H%M%S"
std::string stamp_text(std::chrono::system_clock::time_point now) {
  const UtcDateTime t = utc_from_time_point(now);
  // Fixed widths keep names sortable by time: 5 March 2024, 07:08:09 gives "20240305_070809".
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

fs::path day_file(const fs::path& folder, const std::string& date) {
  return folder / ("security_audit_" + date + ".log");
}

// Matches day files and rotated files alike, since both keep the prefix and the ".log" ending. The
// key file has neither, so `cleanup` passes it over.
bool is_log_file(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with("security_audit_") && name.ends_with(".log");
}

// A write may take only part of the bytes: if 200 of 300 are accepted, the view shrinks to the
// last 100 and the loop goes on. An interrupted call is simply repeated. A result of 0 counts as
// an error, because repeating it could loop forever.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(errno_text());
    if (n == 0) return Err(std::string("write accepted no bytes"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads the key file whole; none when it does not exist.
Result<std::optional<std::string>> read_key_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::optional<std::string>();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err("Failed to read HMAC key: " + errno_text());
  std::string content;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is taken before the close, which may set errno itself.
      const std::string text = errno_text();
      ::close(fd);
      return Err("Failed to read HMAC key: " + text);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // With full reads of 256 bytes, 16 reads give exactly 4096 and go on; the 17th gives 4352 and
    // stops. This bounds the memory spent on a file that is far too long to be a key.
    if (content.size() > 4096) break;  // not a key: replaced below
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

// The mode passed to `open` takes effect only when the file is created, so `fchmod` also narrows a
// file that was there before. O_TRUNC drops any old content, which leaves exactly the new key
// after a full write.
Status write_key_file(const fs::path& path, std::span<const std::uint8_t> key) {
  // Readable by the user alone: the key is what makes a line's HMAC mean anything.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Err("Failed to create HMAC key file: " + errno_text());
  (void)::fchmod(fd, 0600);
  auto written =
      write_all(fd, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  // Synced before any record is signed with the key: lines whose key was lost in a crash could
  // never be verified. A sync failure is reported like a write failure.
  if (written && ::fsync(fd) != 0) written = Err(errno_text());
  ::close(fd);
  if (!written) return Err("Failed to write HMAC key: " + written.error());
  return {};
}

}  // namespace

std::string_view audit_severity_text(AuditSeverity severity) {
  switch (severity) {
    case AuditSeverity::info: return "INFO";
    case AuditSeverity::warn: return "WARN";
    case AuditSeverity::crit: return "CRIT";
  }
  // Reached only by a value outside the enumeration, for instance one made by a cast.
  return "INFO";
}

Result<fs::path> security_audit_dir() {
  if (const char* appdata = std::getenv("APPDATA"); appdata != nullptr) {
    // An APPDATA that is set but empty or not valid UTF-8 is an error; it does not fall through to
    // the data folder, which is used only when the variable is absent.
    if (*appdata == '\0' || platform::utf8_error(appdata))
      return Err(std::string("Failed to get APPDATA directory"));
    return fs::path(appdata) / "com.corvane.korbethimal" / "security_audit";
  }
  auto data = platform::data_folder();
  if (!data) return Err(std::string("Failed to get APPDATA directory"));
  return *data / "security_audit";
}

std::string escape_audit_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // One UTF-8 sequence, copied when valid, else one U+FFFD per bad byte.
    const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    // The lead byte gives the expected length, and `substr` returns less at the end of the text. A
    // trailing E2 82 expects three bytes and finds two, so each byte becomes its own U+FFFD. A
    // stray continuation byte has length 1 and is replaced too.
    const std::string_view sequence = text.substr(i, length);
    if (length > 1 && sequence.size() == length && !platform::utf8_error(sequence)) {
      out += sequence;
      i += length;
    } else {
      out += "\xef\xbf\xbd";  // U+FFFD, so that a reader re-escaping gets the same text
      ++i;
    }
  }
  return out;
}

std::string audit_record_hmac(std::span<const std::uint8_t> key, std::string_view text) {
  const auto digest = crypto::hmac_sha256(
      crypto::ByteView(key.data(), key.size()),
      crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return hex_encode(digest);
}

SecurityAuditLogger::SecurityAuditLogger(Result<fs::path> folder, WallClock now)
    : now_(std::move(now)) {
  // A folder error skips `set_up` and takes the same fallback path as a failed set-up. No lock is
  // needed here, since no other thread can hold the object yet.
  Status ready = folder ? set_up(*folder) : Status(Err(folder.error()));
  if (ready) {
    // Cleared before the first record, or AUDIT_INIT would go to standard error instead of the
    // file. If that write fails, the log falls back after all.
    fallback_ = false;
    ready = write_security_audit(AuditSeverity::info, "AUDIT_INIT", k_init_message);
  }
  if (!ready) {
    std::fprintf(stderr, "[SECURITY_AUDIT] CRITICAL: Failed to initialize audit logger: %s\n",
                 ready.error().c_str());
    std::fprintf(stderr, "[SECURITY_AUDIT] WARNING: Using fallback mode (stderr only)\n");
    // `set_up` may have got as far as an open file, so its partial state is undone: in fallback
    // mode there is no folder, no descriptor and no key.
    close_file();
    folder_.reset();
    date_.clear();
    key_.fill(0);
    fallback_ = true;
  }
}

SecurityAuditLogger::~SecurityAuditLogger() {
  close_file();
  key_.fill(0);
}

// Order matters: the folder must exist before the key is read or written, and `folder_` and
// `date_` must be set before `open_audit_log_file`, which builds the path from them.
Status SecurityAuditLogger::set_up(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Err("Failed to create audit log directory: " + platform::os_error_text(error));
  // The folder holds the key: the user's alone.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  const fs::path key_path = folder / k_audit_key_file;
  auto existing = read_key_file(key_path);
  if (!existing) return Err(existing.error());
  // Only a file of exactly 32 bytes is taken as the key. A missing, shorter or longer one is
  // replaced by a fresh random key, and lines signed under an earlier key do not verify under the
  // new one.
  if (*existing && (*existing)->size() == key_.size()) {
    std::copy((*existing)->begin(), (*existing)->end(), key_.begin());
    std::fill((*existing)->begin(), (*existing)->end(), '\0');
    (void)::chmod(key_path.c_str(), 0600);
  } else {
    if (auto drawn = crypto::fill_random(crypto::MutableByteView(key_.data(), key_.size())); !drawn)
      return Err("Failed to create HMAC key file: " + drawn.error());
    if (auto written = write_key_file(key_path, key_); !written) return written;
  }
  folder_ = folder;
  date_ = date_text(now_());
  return open_audit_log_file();
}

void SecurityAuditLogger::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// A rotated name that no earlier rotation of the same second has taken.
fs::path SecurityAuditLogger::rotated_name(const std::string& date) const {
  const std::string base = "security_audit_" + date + "_" + stamp_text(now_());
  fs::path candidate = *folder_ / (base + ".log");
  // A second rotation within the same second finds the plain name taken and tries "_1", then "_2",
  // because a rename onto an existing file would replace it.
  for (int n = 1; fs::exists(candidate); ++n) {
    candidate = *folder_ / fmt::format("{}_{}.log", base, n);
  }
  return candidate;
}

// Leaves `fd_` open on today's file, or returns an error. A file of 10,000,001 bytes is closed and
// renamed; the second turn finds no descriptor, leaves the loop and opens a new file. The size is
// checked before a record is added, so a file may pass the limit by its last line.
Status SecurityAuditLogger::open_audit_log_file() {
  for (;;) {
    const std::string today = date_text(now_());
    if (today != date_) {
      date_ = today;
      close_file();
    }
    if (fd_ < 0) break;
    struct stat info {};
    // If the size cannot be read, the open file stays in use rather than losing the record.
    if (::fstat(fd_, &info) != 0) return {};
    if (static_cast<std::uintmax_t>(info.st_size) <= k_audit_rotate_bytes) return {};
    close_file();
    std::error_code ignored;
    // A failed rename is ignored: the same file is then reopened and appended to, and the next
    // record tries the rotation again.
    fs::rename(day_file(*folder_, date_), rotated_name(date_), ignored);
  }
  const fs::path path = day_file(*folder_, date_);
  // Append mode without truncation lets a restart on the same day continue the existing file.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return Err("Failed to open audit log file: " + errno_text());
  return {};
}

// The caller holds `mutex_`, except for the constructor. Errors are returned, not printed, so that
// the constructor can fall back while `audit` only reports them.
Status SecurityAuditLogger::write_security_audit(AuditSeverity severity,
                                                 std::string_view event_type,
                                                 std::string_view message) {
  const std::string timestamp = to_rfc3339(now_());
  const std::string_view severity_text = audit_severity_text(severity);
  if (fallback_) {
    std::fprintf(stderr, "[SECURITY_AUDIT] [%s] [%.*s] %.*s: %.*s\n", timestamp.c_str(),
                 static_cast<int>(severity_text.size()), severity_text.data(),
                 static_cast<int>(event_type.size()), event_type.data(),
                 static_cast<int>(message.size()), message.data());
    return {};
  }
  if (auto open = open_audit_log_file(); !open) return open;
  const std::string type = escape_audit_text(event_type);
  const std::string text = escape_audit_text(message);
  // The HMAC covers the escaped texts, joined as timestamp|severity|type|message. A checker can
  // therefore take the four values as they stand between the quotes of the line, without
  // unescaping them.
  const std::string hmac =
      audit_record_hmac(key_, fmt::format("{}|{}|{}|{}", timestamp, severity_text, type, text));
  const std::string line = fmt::format(
      R"({{"timestamp":"{}","severity":"{}","event_type":"{}","message":"{}","hmac":"{}"}})"
      "\n",
      timestamp, severity_text, type, text, hmac);
  if (auto written = write_all(fd_, line); !written)
    return Err("Failed to write audit log: " + written.error());
  return {};
}

void SecurityAuditLogger::audit(AuditSeverity severity, std::string_view event_type,
                                std::string_view message) {
  std::lock_guard lock(mutex_);
  if (auto written = write_security_audit(severity, event_type, message); !written) {
    std::fprintf(stderr, "[SECURITY_AUDIT] ERROR: Failed to write log: %s\n",
                 written.error().c_str());
  }
}

void SecurityAuditLogger::cleanup() {
  std::lock_guard lock(mutex_);
  if (fallback_ || !folder_) return;
  // The retention is 365 × 86,400 = 31,536,000 seconds. The comparison below is strict, so a file
  // written exactly at the cutoff stays.
  const auto cutoff = now_() - k_audit_retention;
  std::error_code error;
  fs::directory_iterator entries(*folder_, error);
  if (error) {
    std::fprintf(stderr,
                 "[SECURITY_AUDIT] ERROR: Failed to cleanup logs: Failed to read log "
                 "directory: %s\n",
                 platform::os_error_text(error).c_str());
    return;
  }
  for (const fs::directory_entry& entry : entries) {
    // Only log files: the key stays as long as any file it signed may be kept.
    if (!is_log_file(entry.path())) continue;
    // Errors are kept per entry: a file that vanishes or cannot be examined is skipped and the
    // rest are still handled.
    std::error_code entry_error;
    if (!entry.is_regular_file(entry_error) || entry_error) continue;
    const auto written = entry.last_write_time(entry_error);
    if (entry_error) continue;
    // File times count from the file clock's own epoch, so they are converted before being
    // compared with the wall-clock cutoff.
    const auto written_sys = std::chrono::file_clock::to_sys(written);
    if (written_sys < cutoff) fs::remove(entry.path(), entry_error);
  }
}

bool SecurityAuditLogger::fallback() const {
  std::lock_guard lock(mutex_);
  return fallback_;
}

std::optional<fs::path> SecurityAuditLogger::folder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

namespace {

SecurityAuditLogger& process_logger() {
  // Built by whichever call comes first, clean-up included, and that call creates the folder and
  // writes AUDIT_INIT. The language makes concurrent first callers wait until construction is
  // done.
  static SecurityAuditLogger logger(security_audit_dir(),
                                    [] { return std::chrono::system_clock::now(); });
  return logger;
}

}  // namespace

void audit_otg_event(AuditSeverity severity, std::string_view event_type,
                     std::string_view message) {
  process_logger().audit(severity, event_type, message);
}

void cleanup_security_audit() { process_logger().cleanup(); }

}  // namespace corvane::supervise
