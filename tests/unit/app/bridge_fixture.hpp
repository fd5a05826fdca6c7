#pragma once
// An in-process loopback bridge with the shell's dispatcher behind it, and the client
// that speaks the bridge protocol to it.

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "app/app_handle.hpp"
#include "app/asset_source.hpp"
#include "app/bridge/bridge_checks.hpp"
#include "app/bridge/bridge_server.hpp"
#include "app/dispatcher.hpp"
#include "app/popup_registry.hpp"
#include "app/setup_hook.hpp"
#include "support/bridge_client.hpp"

namespace corvane::testing {

class StaticAssets final : public app::AssetSource {
 public:
  std::optional<app::Asset> find(std::string_view path) const override {
    if (path == "/index.html")
      return app::Asset{
          "<html>main</html>", "text/html", {{"Content-Security-Policy", "default-src 'self'"}}};
    if (path == "/assets/app.js") return app::Asset{"console.log(1)", "text/javascript", {}};
    return std::nullopt;
  }
};

// Runs, as it goes, what was posted to a stopped runtime since it stopped, when asked to.
class PostedTeardown {
 public:
  explicit PostedTeardown(Runtime& runtime) : runtime_(runtime) {}
  PostedTeardown(const PostedTeardown&) = delete;
  PostedTeardown& operator=(const PostedTeardown&) = delete;
  ~PostedTeardown() {
    if (!run) return;
    runtime_.io_context().restart();
    runtime_.io_context().poll();
  }

  bool run = false;

 private:
  Runtime& runtime_;
};

// The bridge on a thread of its own, standing in for the shell's main thread.
class BridgeFixture : public ::testing::Test {
 protected:
  explicit BridgeFixture(app::bridge::BridgeLimits limits = {})
      : runtime_(2, 2),
        server_(main_, assets_, app::bridge::make_token(), limits),
        app_(runtime_, server_),
        dispatcher_(app_) {}

  void start() {
    popups_ = app::PopupRegistry::create();
    app_.state().manage(popups_);
    server_.set_event_handler([this](const app::WindowEvent& event) {
      window_events.push_back(event);
      app::handle_window_event(app_, popups_->map(), event);
    });
    port_ = *server_.listen("127.0.0.1", 0);
    server_.start(dispatcher_, app_.events());
    thread_ = std::thread([this] { main_.run(); });
  }

  ~BridgeFixture() override {
    main_.stop();
    if (thread_.joinable()) thread_.join();
    runtime_.stop();
    runtime_.join();
  }

  // Runs `fn` on the bridge's thread and waits for it.
  template <class F>
  auto on_main(F fn) {
    std::promise<decltype(fn())> done;
    boost::asio::post(main_, [&] { done.set_value(fn()); });
    return done.get_future().get();
  }

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return server_.token(); }

  std::vector<app::WindowEvent> window_events;  // touched on the bridge's thread only

  StaticAssets assets_;
  Runtime runtime_;
  // Between the runtime and the app: a fixture whose app state holds MQTT clients sets
  // `run`. Their teardown posts the end of each transport loop to the runtime, stopped by
  // then; run once the app is gone, those loops end instead of staying parked in their
  // own request queues, each keeping the other alive.
  PostedTeardown posted_teardown_{runtime_};
  boost::asio::io_context main_;
  app::bridge::BridgeServer server_;
  app::AppHandle app_;
  app::Dispatcher dispatcher_;
  std::shared_ptr<app::PopupRegistry> popups_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace corvane::testing
