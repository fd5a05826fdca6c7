#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/asset_source.hpp"
#include "app/bridge/bridge_shell.hpp"
#include "app/run_application.hpp"
#include "core/sqlite.hpp"
#include "corvane/version.hpp"

namespace {

// The subsystems' commands and services, wired in as each area lands.
void register_areas(corvane::app::AppHandle&, corvane::app::Dispatcher&) {}

// "127.0.0.1:PORT" -> address and port.
bool parse_bridge_address(std::string_view text, std::string& address, std::uint16_t& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  address = std::string(text.substr(0, colon));
  const std::string digits(text.substr(colon + 1));
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long value = std::stoul(digits);
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  std::uint16_t port = 0;
  bool bridge = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--bridge" && i + 1 < argc) {
      if (!parse_bridge_address(argv[++i], address, port)) {
        std::fprintf(stderr,
                     "--bridge expects <loopback address>:<port>, for example 127.0.0.1:0\n");
        return 2;
      }
      bridge = true;
    } else if (arg == "--version") {
      std::printf("%s %s\n%s\n", corvane::k_product_name, corvane::k_version,
                  corvane::sql_engine_version().c_str());
      return 0;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  if (!bridge) {
    // No native window shell in this build yet.
    std::printf("%s %s\n%s\n", corvane::k_product_name, corvane::k_version,
                corvane::sql_engine_version().c_str());
    return 0;
  }
  corvane::app::bridge::BridgeShell shell(address, port, corvane::app::packed_assets());
  return corvane::app::run_application(shell,
                                       {.register_areas = register_areas, .build_app_context = {}});
}
