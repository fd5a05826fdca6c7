#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/ipc.hpp"
#include "core/sqlite.hpp"
#include "corvane/version.hpp"
#include "platform/webview/webview_shell.hpp"

namespace {

// Until the dispatcher is registered, every program command is unknown.
class NoCommands final : public corvane::app::CommandInvoker {
 public:
  void invoke(std::string_view, std::string_view command, nlohmann::json,
              corvane::app::ReplyFn reply) override {
    reply(corvane::app::InvokeReply::failure("Command " + std::string(command) + " not found"));
  }
};

// Until the events table is registered, no event is sent.
class NoEvents final : public corvane::platform::EventSinkRegistry {
 public:
  void add_sink(std::shared_ptr<corvane::app::EventSink>) override {}
  void remove_sink(const corvane::app::EventSink*) override {}
};

std::filesystem::path webview_data_dir() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    return std::filesystem::path(data) / corvane::k_executable_name / "webview";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".local/share" / corvane::k_executable_name /
         "webview";
}

}  // namespace

int main(int argc, char** argv) {
  corvane::platform::WebviewShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", corvane::k_product_name, corvane::k_version);
      std::printf("%s\n", corvane::sql_engine_version().c_str());
      return 0;
    }
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  options.data_dir = webview_data_dir();
  if (const char* test = std::getenv("CORVANE_TEST_DIALOGS"); test && std::strcmp(test, "1") == 0) {
    options.test_dialogs = true;
    if (const char* path = std::getenv("CORVANE_TEST_DIALOG_PATH")) options.test_dialog_path = path;
  }
  NoCommands commands;
  NoEvents events;
  corvane::platform::WebviewShell shell(std::move(options));
  if (auto ran = shell.run(commands, events, {}); !ran) {
    std::fprintf(stderr, "%s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
