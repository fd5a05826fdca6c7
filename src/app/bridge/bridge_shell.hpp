#pragma once
// The headless shell: the loopback bridge's sockets are its windows, its io_context
// is the main loop, and SIGTERM or SIGINT closes the main window.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "app/asset_source.hpp"
#include "app/bridge/bridge_server.hpp"
#include "app/shell.hpp"

namespace corvane::app::bridge {

class BridgeShell final : public Shell {
 public:
  BridgeShell(std::string address, std::uint16_t port, std::unique_ptr<AssetSource> assets);

  // Binds, prints "[BRIDGE] listening http://127.0.0.1:<port>/ token <token>" and runs.
  Status run(CommandInvoker& invoker, EventEmitter& events, std::function<void()> ready) override;

  // The save and open dialogs: scripted in automated runs, else the page's path chooser
  // (the main page's for the commands' own dialogs).
  void use_save_paths(SaveDialogPaths& paths) override;
  FileChooser file_chooser() override;

  std::vector<std::string> labels() const override { return server_.labels(); }
  bool exists(std::string_view label) const override { return server_.exists(label); }
  void create_window(std::string label, std::string page, std::string query) override {
    server_.create_window(std::move(label), std::move(page), std::move(query));
  }
  void request_close(std::string label) override { server_.request_close(std::move(label)); }
  void destroy(std::string label) override { server_.destroy(std::move(label)); }
  void set_decorations(std::string label, bool on) override {
    server_.set_decorations(std::move(label), on);
  }
  void set_event_handler(std::function<void(const WindowEvent&)> handler) override {
    server_.set_event_handler(std::move(handler));
  }
  void post_to_main(std::function<void()> fn) override { server_.post_to_main(std::move(fn)); }

 private:
  std::string address_;
  std::uint16_t port_;
  std::unique_ptr<AssetSource> assets_;
  boost::asio::io_context main_;
  BridgeServer server_;
};

}  // namespace corvane::app::bridge
