/*
 * Shows a path in the desktop's file manager by starting external programs. reveal_in_file_manager
 * checks the path, makes it absolute and builds the bus call around its percent-encoded URI. It
 * waits for that call to end, because the exit status decides whether the fallback is started, and
 * the fallback is then left running on its own.
 */
#include "platform/file_reveal.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace corvane::platform {

namespace {

// Only the exact value "1" counts; "true" or an empty value leaves the programs running for real.
bool is_test_run() {
  const char* run = std::getenv("CORVANE_TEST_RUN");
  return run && std::string_view(run) == "1";
}

// Starts `argv` (searched on PATH) with its standard streams on /dev/null.
Result<pid_t> start(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer to the caller's strings, so argv must outlive the spawn call. posix_spawnp
  // wants non-const pointers and a closing null, hence the cast and the extra reserved slot.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (failed != 0) return Err(std::generic_category().message(failed));
  return pid;
}

// Whether the program ran and ended with status 0.
Status run_to_end(const std::vector<std::string>& argv) {
  auto pid = start(argv);
  if (!pid) return Err(pid.error());
  int status = 0;
  // A signal can interrupt the wait while the child is still running; giving up then would leave
  // it unreaped.
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return Err(std::generic_category().message(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Err(argv[0] + " ended with status " + std::to_string(WEXITSTATUS(status)));
  return {};
}

// Starts the program and lets it run on; a thread of its own reaps it.
Status run_detached(const std::vector<std::string>& argv) {
  auto pid = start(argv);
  if (!pid) return Err(pid.error());
  std::thread([child = *pid] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

void record_test_call(const std::vector<std::string>& argv) {
  const char* log = std::getenv("CORVANE_TEST_REVEAL_LOG");
  if (!log || !*log) return;
  // dump() throws on invalid UTF-8. The call recorded here is plain ASCII, since file_uri encodes
  // each byte above 0x7F.
  std::ofstream(log, std::ios::app) << nlohmann::json(argv).dump() << "\n";
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Works on bytes, not characters: a space (0x20) becomes "%20", and a two-byte UTF-8 letter
  // becomes two escapes. The byte must be unsigned, or the shift below could give a negative index
  // into k_hex.
  for (const unsigned char c : path.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += k_hex[c >> 4];
      uri += k_hex[c & 0xF];
    }
  }
  return uri;
}

std::vector<std::string> file_manager_call(const std::filesystem::path& path, bool is_folder) {
  // The URI holds no quote or backslash (they are percent-encoded), so it sits safely
  // inside the quoted string of the argument's variant text.
  return {"gdbus",
          "call",
          "--session",
          "--timeout",
          "5",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          is_folder ? "org.freedesktop.FileManager1.ShowFolders"
                    : "org.freedesktop.FileManager1.ShowItems",
          "['" + file_uri(path) + "']",
          ""};
}

Status reveal_in_file_manager(const std::string& path) {
  if (path.find_first_not_of(" \t\n\v\f\r") == std::string::npos)
    return Err(std::string("Choose a file path to reveal"));
  struct stat entry {};
  // stat follows links, so a link to a folder is shown as a folder and a dangling link counts as
  // missing.
  if (::stat(path.c_str(), &entry) != 0)
    return Err(std::string("Exported file no longer exists on disk"));
  const bool is_folder = S_ISDIR(entry.st_mode);
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  if (error) return Err("Failed to open File Explorer: " + error.message());
  // Tidies the text only, without resolving links: "/data/x/../a.pdf" becomes "/data/a.pdf", and
  // the fallback then opens "/data".
  absolute = absolute.lexically_normal();
  auto call = file_manager_call(absolute, is_folder);
  std::vector<std::string> fallback = {"xdg-open",
                                       (is_folder ? absolute : absolute.parent_path()).string()};
  // Placed after the checks, so automated runs still get the errors for blank and missing paths.
  if (is_test_run()) {
    record_test_call(call);
    return {};
  }
  if (run_to_end(call)) return {};
  if (auto opened = run_detached(fallback); !opened)
    return Err("Failed to open File Explorer: " + opened.error());
  return {};
}

}  // namespace corvane::platform
