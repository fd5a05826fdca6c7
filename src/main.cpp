/*
 * Turns the command line into one of two shells and hands it to run_application, whose result
 * becomes the exit code. With --bridge the shell serves on the parsed address and port; otherwise
 * it opens windows, which needs a display and the web view options. Both receive the same hooks.
 * Usage errors exit with 2, a missing display with 1.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/areas/areas.hpp"
#include "app/asset_source.hpp"
#include "app/bridge/bridge_shell.hpp"
#include "app/native_shell.hpp"
#include "app/run_application.hpp"
#include "core/heap.hpp"
#include "core/sqlite.hpp"
#include "corvane/version.hpp"
#include "platform/app_folders.hpp"

namespace {

void print_help() {
  std::printf(
      "Usage: %s [options]\n"
      "%s %s: the console for HVAC unit controllers.\n"
      "\n"
      "Options:\n"
      "  --bridge <address>:<port>  run headless: serve the pages and the back end on a\n"
      "                             loopback address (port 0 picks a free one), e.g.\n"
      "                             --bridge 127.0.0.1:0\n"
      "  --automation               let WebKitWebDriver control the windows\n"
      "  --version                  print the version and exit\n"
      "  --help                     print this help and exit\n",
      corvane::k_identifier, corvane::k_product_name, corvane::k_version);
}

// "127.0.0.1:PORT" -> address and port.
bool parse_bridge_address(std::string_view text, std::string& address, std::uint16_t& port) {
  // Splits at the last colon, so an address may hold colons itself: "::1:8080" gives "::1" and
  // 8080. The address text is not checked here, and it is already written when a bad port makes
  // the result false.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  address = std::string(text.substr(0, colon));
  const std::string digits(text.substr(colon + 1));
  // Digits only and at most five, so std::stoul below can neither throw nor overflow; signs and
  // spaces are refused too. The range check then still has to catch values such as 70000.
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long value = std::stoul(digits);
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// The web view keeps its local storage in the per-user data folder, the one the console
// holds the lock of.
corvane::platform::WebviewShellOptions webview_options(bool automation) {
  corvane::platform::WebviewShellOptions options;
  options.automation = automation;
  const auto data = corvane::platform::data_folder();
  // Without a data folder the path is relative, so it depends on the working directory.
  options.data_dir =
      data ? *data / "webview"
           : std::filesystem::path(".local/share") / corvane::k_identifier / "webview";
  // Automated runs: dialogs answer by themselves.
  if (const char* test = std::getenv("CORVANE_TEST_DIALOGS"); test && std::strcmp(test, "1") == 0) {
    options.test_dialogs = true;
    if (const char* path = std::getenv("CORVANE_TEST_DIALOG_PATH")) options.test_dialog_path = path;
    if (const char* log = std::getenv("CORVANE_TEST_DIALOG_LOG")) options.test_dialog_log = log;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::keep_freed_heap_for_reuse();
  std::string address;
  std::uint16_t port = 0;
  bool bridge = false;
  bool automation = false;
  // Arguments act in the order given, and the first that ends the run decides: "--help --foo"
  // prints the help and exits with 0, "--foo --help" exits with 2.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_help();
      return 0;
    }
    if (arg == "--bridge") {
      // The count is tested first, so argv is not read past its end when --bridge comes last; the
      // increment then consumes the address, which the loop would otherwise reject as unknown.
      if (i + 1 >= argc || !parse_bridge_address(argv[++i], address, port)) {
        std::fprintf(stderr,
                     "--bridge expects <loopback address>:<port>, for example 127.0.0.1:0\n");
        return 2;
      }
      bridge = true;
    } else if (arg == "--version") {
      std::printf("%s %s\n%s\n", corvane::k_product_name, corvane::k_version,
                  corvane::sql_engine_version().c_str());
      return 0;
    } else if (arg == "--automation") {
      automation = true;  // started by WebKitWebDriver
    } else {
      std::fprintf(stderr, "unknown argument: %s (see --help)\n", argv[i]);
      return 2;
    }
  }
  const corvane::app::RunHooks hooks{.register_areas = corvane::app::register_areas,
                                     .build_app_context = {}};
  if (!bridge) {
    // Asked before the native shell is constructed, and only on this path, as bridge mode needs no
    // display.
    if (!corvane::app::NativeShell::display_available()) {
      std::fprintf(stderr,
                   "[STARTUP] no display found, so no window can open; "
                   "--bridge 127.0.0.1:0 runs the console headless\n");
      return 1;
    }
    corvane::app::NativeShell shell(webview_options(automation));
    return corvane::app::run_application(shell, hooks);
  }
  corvane::app::bridge::BridgeShell shell(address, port, corvane::app::packed_assets());
  return corvane::app::run_application(shell, hooks);
}
