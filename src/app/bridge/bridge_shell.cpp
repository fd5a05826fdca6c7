/*
 * Runs the bridge as an application shell on a single io_context, with the server doing the window
 * work. `run` binds the port, starts the server, arms the signals, posts `ready` and then stays in
 * the loop until it stops or runs out of work. The chooser from `file_chooser` works from another
 * thread: it posts its question to that loop and blocks until the answer or the closing of the
 * server.
 */
#include "app/bridge/bridge_shell.hpp"

#include <chrono>
#include <csignal>
#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "app/bridge/bridge_checks.hpp"
#include "core/logging.hpp"

namespace corvane::app::bridge {

// The server takes references to `main_` and `*assets_`, so both must stay declared before it:
// members are built in that order and destroyed in reverse.
BridgeShell::BridgeShell(std::string address, std::uint16_t port,
                         std::unique_ptr<AssetSource> assets)
    : address_(std::move(address)),
      port_(port),
      assets_(std::move(assets)),
      server_(main_, *assets_, make_token()) {}

void BridgeShell::use_save_paths(SaveDialogPaths& paths) { server_.use_save_paths(paths); }

FileChooser BridgeShell::file_chooser() {
  return [this](const std::string& kind,
                const nlohmann::json& options) -> std::optional<std::string> {
    // Shared with the posted callback, so an answer that comes after the caller gave up still has
    // a promise to write to.
    auto answered = std::make_shared<std::promise<nlohmann::json>>();
    auto answer = answered->get_future();
    server_.post_to_main([this, kind, options, answered] {
      server_.choose_path(std::string(k_main_window), kind, options,
                          [answered](nlohmann::json chosen) { answered->set_value(chosen); });
    });
    // The person may take their time; a console that closes meanwhile does not wait.
    while (answer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      if (server_.closing()) return std::nullopt;
    }
    const nlohmann::json chosen = answer.get();
    // Of a list only the first path is used; an empty list, a null or another non-string gives no
    // path.
    const nlohmann::json& first = chosen.is_array() && !chosen.empty() ? chosen.front() : chosen;
    if (!first.is_string()) return std::nullopt;
    return first.get<std::string>();
  };
}

Status BridgeShell::run(CommandInvoker& invoker, EventEmitter& events,
                        std::function<void()> ready) {
  auto bound = server_.listen(address_, port_);
  if (!bound) return Err(bound.error());
  server_.start(invoker, events);

  // A signal stands for closing the main window; a second one stops at once.
  boost::asio::signal_set signals(main_, SIGINT, SIGTERM);
  // Each wait delivers one signal, so the handler arms itself again by name. It refers to locals
  // of `run`, which stay alive while `main_.run()` blocks below.
  std::function<void(const boost::system::error_code&, int)> on_signal;
  int received = 0;
  on_signal = [&](const boost::system::error_code& error, int) {
    if (error) return;
    if (++received > 1) {
      main_.stop();
      return;
    }
    server_.close_main_window();
    signals.async_wait(on_signal);
  };
  signals.async_wait(on_signal);

  // Posted rather than called, so that it runs inside the loop, after the address lines are
  // printed.
  boost::asio::post(main_, std::move(ready));
  // The token opens every command to whoever holds it: the log file does not keep it.
  const std::string origin = "http://" + address_ + ":" + std::to_string(*bound);
  log::print_redacted("[BRIDGE] listening " + origin + "/ token " + server_.token(),
                      "[BRIDGE] listening " + origin + "/ token (not logged)");
  log::print_redacted("[BRIDGE] open " + origin + "/index.html?token=" + server_.token(),
                      "[BRIDGE] open " + origin + "/index.html?token=(not logged)");
  main_.run();
  return {};
}

}  // namespace corvane::app::bridge
