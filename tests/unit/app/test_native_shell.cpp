// The windowed shell on an X server of the test's own (Xvfb): SIGTERM closes the main
// window, and the dialogs still open over it end as cancelled, so that GTK's loop ends
// and the console with it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/webview/webview_shell.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace corvane::testing {
namespace {

using nlohmann::json;

// Xvfb on a display it finds free itself, so that tests running at once never share one.
class OwnDisplay {
 public:
  OwnDisplay() {
    int told[2];
    if (::pipe(told) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, told[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(told[1]);
    std::vector<std::string> argv = {"Xvfb", "-displayfd",  fd,          "-screen",
                                     "0",    "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(told[1]);
    std::string number;
    char c = 0;
    while (rc == 0 && ::read(told[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(told[0]);
    if (rc != 0 || number.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
  }
  ~OwnDisplay() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

class NoCommands final : public platform::CommandInvoker {
 public:
  void invoke(std::string_view, std::string_view, json, platform::ReplyFn reply) override {
    reply(platform::InvokeReply::failure("no commands here"));
  }
};

class NoSinks final : public platform::EventSinkRegistry {
 public:
  void add_sink(std::shared_ptr<platform::EventSink>) override {}
  void remove_sink(const platform::EventSink*) override {}
};

TEST(WindowedShell, ASignalClosesTheMainWindowAndEndsTheDialogsOpenOverIt) {
  if (std::system("command -v Xvfb > /dev/null") != 0) GTEST_SKIP() << "Xvfb is not installed";
  TempDir home;
  OwnDisplay display;
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  // No session bus: GLib would start one for the display, and end this process with a
  // SIGTERM of its own when that bus goes with the display.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);

  platform::WebviewShellOptions options;
  options.data_dir = home / "webview";
  platform::WebviewShell shell(options);
  std::vector<std::string> destroyed;
  shell.set_event_handler([&destroyed](const platform::WindowEvent& event) {
    if (event.kind == platform::WindowEvent::Kind::destroyed) destroyed.push_back(event.label);
  });
  std::optional<json> asked;
  std::optional<json> saved;
  NoCommands commands;
  NoSinks sinks;
  const auto ran = shell.run(commands, sinks, [&] {
    // Each runs inside the loop of the dialog opened before it: the save dialog opens
    // over the question, and the signal comes while both are open.
    shell.show_dialog("ask", {{"message", "Leave the page?"}}, [&](json v) { asked = v; });
    shell.show_dialog("save", {{"defaultPath", "codes.txt"}}, [&](json v) { saved = v; });
    shell.post_to_main([] { std::raise(SIGTERM); });
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(asked, json(false));
  EXPECT_EQ(saved, json(nullptr));
  EXPECT_EQ(destroyed, std::vector<std::string>{"main"});
}

}  // namespace
}  // namespace corvane::testing
