/*
 * Formats records as UTC lines and sends them to a log file, standard output or both. It can also
 * swap the process's stdout and stderr for streams that pass text to the terminal and file each
 * whole line. One Logger holds all shared state. A captured stream takes its own mutex first and
 * the Logger's second, so code holding the Logger's mutex must write to the real streams, never to
 * the captured ones.
 */
#include "core/logging.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <regex>
#include <system_error>

namespace corvane::log {
namespace {

// `mutex` guards every other member. `file` is null when no folder is set or opening failed, and a
// non-null `real_stdout` doubles as the sign that capture is on.
struct Logger {
  std::mutex mutex;
  Settings settings;
  std::FILE* file = nullptr;
  bool initialized = false;
  // While the standard streams are captured: the terminal's own streams.
  std::FILE* real_stdout = nullptr;
  std::FILE* real_stderr = nullptr;
};

Logger& logger() {
  static Logger* instance = new Logger();  // never destroyed: records may arrive during exit
  return *instance;
}

std::tm utc_tm(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm out{};
  gmtime_r(&seconds, &out);
  return out;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message) {
  const std::tm t = utc_tm(when);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", t.tm_year + 1900,
                     t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, target,
                     level_name(level), message);
}

// Returns the rotated file's path, or nullopt when there was nothing to rotate or the rename
// failed. Old files are removed before the rename, so a failed rename does not bring them back.
std::optional<std::filesystem::path> rotate_at_start(const std::filesystem::path& folder,
                                                     std::string_view base_name,
                                                     std::uint64_t max_file_size, int keep_files,
                                                     std::chrono::system_clock::time_point now) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path current = folder / (std::string(base_name) + ".log");
  const auto size = fs::file_size(current, ec);
  // A missing file sets `ec` and counts as nothing to rotate. A file of exactly the maximum size
  // stays.
  if (ec || size <= max_file_size) return std::nullopt;

  // Rotated names sort by their time text, which is fixed-width.
  const std::regex rotated_name(std::string(base_name) +
                                R"(_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)");
  std::vector<fs::path> rotated;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && std::regex_match(name, rotated_name))
      rotated.push_back(entry.path());
  }
  std::sort(rotated.begin(), rotated.end());
  // After the rotation: the older ones kept, the one just rotated and the new current file.
  const std::size_t keep_old = keep_files > 2 ? static_cast<std::size_t>(keep_files - 2) : 0;
  // With keep_files 5 and six rotated files, keep_old is 3 and the three oldest go; the file
  // rotated now and the new one make five. The entry leaves the list even if its removal failed,
  // so the loop ends.
  while (rotated.size() > keep_old) {
    fs::remove(rotated.front(), ec);
    rotated.erase(rotated.begin());
  }

  const std::tm t = utc_tm(now);
  const fs::path target = folder / fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log",
                                               base_name, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                               t.tm_hour, t.tm_min, t.tm_sec);
  fs::rename(current, target, ec);
  if (ec) return std::nullopt;
  return target;
}

// Returns an error text, or nullopt on success. It may be called again: the former file is closed
// and the new settings replace the old.
std::optional<std::string> init(const Settings& settings) {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  if (l.file) {
    std::fclose(l.file);
    l.file = nullptr;
  }
  l.settings = settings;
  // Set before the folder is touched, so after a failure the logger still counts as initialized
  // and write() follows `to_stdout` alone.
  l.initialized = true;
  if (settings.folder.empty()) return std::nullopt;

  std::error_code ec;
  std::filesystem::create_directories(settings.folder, ec);
  if (ec) return "cannot create log folder " + settings.folder.string() + ": " + ec.message();
  // Rotation must precede the open: a stream opened first would follow the file to its rotated
  // name.
  rotate_at_start(settings.folder, settings.base_name, settings.max_file_size, settings.keep_files,
                  std::chrono::system_clock::now());
  const auto path = settings.folder / (settings.base_name + ".log");
  // Append mode keeps the earlier content of a file that was not rotated.
  l.file = std::fopen(path.c_str(), "a");
  if (!l.file) return "cannot open log file " + path.string();
  return std::nullopt;
}

bool is_initialized() {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  return l.initialized;
}

// The order matters: the real streams are put back under the lock, the captured ones are closed
// without it, and the log file is closed last so that their final unfinished lines still reach it.
void shutdown() {
  auto& l = logger();
  std::FILE* captured_out = nullptr;
  std::FILE* captured_err = nullptr;
  {
    std::lock_guard lock(l.mutex);
    if (l.real_stdout) {
      captured_out = stdout;
      captured_err = stderr;
      stdout = l.real_stdout;
      stderr = l.real_stderr;
      l.real_stdout = nullptr;
      l.real_stderr = nullptr;
    }
  }
  // Closing flushes what is left of a line; the cookie takes the lock itself.
  if (captured_out) std::fclose(captured_out);
  if (captured_err) std::fclose(captured_err);
  std::lock_guard lock(l.mutex);
  if (l.file) std::fclose(l.file);
  l.file = nullptr;
  l.initialized = false;
}

namespace {

// A stdio stream that passes everything on to the terminal's descriptor at once and
// copies each whole line into the log file.
struct CapturedStream {
  int fd;
  Level level;
  // stdio calls the cookie under the stream's own lock, but that lock is libc's: an
  // `_unlocked` call takes none, and the thread sanitizer cannot see it. This one guards
  // `partial` whatever the caller, for next to nothing beside the write itself.
  std::mutex mutex;
  // Text since the last newline, kept until the rest of the line arrives or the stream closes.
  std::string partial;
};

// Writes to the file alone, with no level check, and drops the text when no file is open. The
// caller must not hold the Logger's mutex.
void file_line(Level level, std::string_view text) {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  if (!l.file) return;
  const std::string line = format_line(std::chrono::system_clock::now(), target::app, level, text);
  std::fwrite(line.data(), 1, line.size(), l.file);
  std::fputc('\n', l.file);
  std::fflush(l.file);
}

ssize_t captured_write(void* cookie, const char* data, size_t size) {
  auto& stream = *static_cast<CapturedStream*>(cookie);
  for (size_t done = 0; done < size;) {
    // write() may accept fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::write(stream.fd, data + done, size - done);
    if (n <= 0) break;  // a closed terminal does not stop the copy to the file
    done += static_cast<size_t>(n);
  }
  std::lock_guard lock(stream.mutex);
  // If `partial` holds "ab" and "c\nd" arrives, "abc" is filed and "d" stays.
  stream.partial.append(data, size);
  for (auto end = stream.partial.find('\n'); end != std::string::npos;
       end = stream.partial.find('\n')) {
    file_line(stream.level, std::string_view(stream.partial).substr(0, end));
    stream.partial.erase(0, end + 1);
  }
  // The full size is returned even if the terminal took less; a short count would put the stream
  // into an error state.
  return static_cast<ssize_t>(size);
}

int captured_close(void* cookie) {
  auto* stream = static_cast<CapturedStream*>(cookie);
  std::unique_lock lock(stream->mutex);
  if (!stream->partial.empty()) file_line(stream->level, stream->partial);
  // The mutex must be released before the delete, which destroys it.
  lock.unlock();
  delete stream;
  return 0;
}

// On success the returned FILE owns the CapturedStream, and closing it runs captured_close(),
// which deletes it. On failure there is no FILE to do so, hence the delete here.
std::FILE* open_captured(int fd, Level level, int buffering) {
  cookie_io_functions_t io{};
  io.write = captured_write;
  io.close = captured_close;
  auto* stream = new CapturedStream{fd, level, {}, {}};
  std::FILE* file = fopencookie(stream, "w", io);
  if (!file) {
    delete stream;
    return nullptr;
  }
  std::setvbuf(file, nullptr, buffering, 0);
  return file;
}

}  // namespace

void capture_standard_streams() {
  auto& l = logger();
  {
    std::lock_guard lock(l.mutex);
    if (l.real_stdout) return;  // once
  }
  std::FILE* out = open_captured(STDOUT_FILENO, Level::info, _IOLBF);
  std::FILE* err = open_captured(STDERR_FILENO, Level::error, _IONBF);
  // Both streams are captured or neither is.
  if (!out || !err) {
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    return;
  }
  // Text still buffered in the old streams goes out now, ahead of what the new streams write to
  // the same descriptors.
  std::fflush(stdout);
  std::fflush(stderr);
  std::lock_guard lock(l.mutex);
  l.real_stdout = stdout;
  l.real_stderr = stderr;
  stdout = out;
  stderr = err;
}

void print_redacted(std::string_view line, std::string_view logged) {
  auto& l = logger();
  {
    std::lock_guard lock(l.mutex);
    // Going through the captured stdout would copy `line` into the log file, where only `logged`
    // may appear.
    std::FILE* out = l.real_stdout ? l.real_stdout : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
    if (!l.real_stdout) return;  // nothing else reaches the file either
  }
  // The lock has been released by now, as file_line() takes it again.
  file_line(Level::info, logged);
}

bool enabled(Level level, std::string_view target) {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  if (level > l.settings.level) return false;
  for (const auto& prefix : l.settings.quiet_target_prefixes) {
    // A plain text prefix: "net" also quiets "network". The first match decides, and a quiet
    // target gets through at error level only.
    if (target.starts_with(prefix)) return level == Level::error;
  }
  return true;
}

// Does not consult enabled(); whatever is passed in gets written. The time is taken before the
// lock, so lines from different threads can land slightly out of time order.
void write(Level level, std::string_view target, std::string_view message) {
  const std::string line = format_line(std::chrono::system_clock::now(), target, level, message);
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  // Before init() and after shutdown() records go to standard output, whatever `to_stdout` says.
  if (l.settings.to_stdout || !l.initialized) {
    // A captured stdout here would lead back to file_line(), which waits for the mutex already
    // held.
    std::FILE* out = l.real_stdout ? l.real_stdout : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }
  if (l.file) {
    std::fwrite(line.data(), 1, line.size(), l.file);
    std::fputc('\n', l.file);
    std::fflush(l.file);
  }
}

}  // namespace corvane::log
