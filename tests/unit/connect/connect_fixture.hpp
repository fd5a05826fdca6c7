/*
 * Starts a console for the connection commands and drives it as a page would, over the bridge's
 * socket. A derived fixture calls start_console once. It hands the shared objects to the app
 * state, registers the sessions area and then the connect area, starts the bridge and opens the
 * page. After that a test works from two sides: ok and error send commands through the socket,
 * while connections_, sessions_, auth_ and checks_ are the objects the app itself holds, so state
 * can be planted or read directly. The save and read helpers go straight to the groups service and
 * bypass the bridge.
 */
#pragma once
// The connection commands in the shell's dispatcher behind the loopback bridge, over a
// real sealed groups file, the MQTT sessions area on a manual clock and, when a test
// asks for one, the unit authentication client. Each test adds the peers it needs.

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/auth_client.hpp"
#include "connect/connect_area.hpp"
#include "connect/login_checks.hpp"
#include "core/manual_clock.hpp"
#include "groups/accessors.hpp"
#include "records/record.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/sessions_area.hpp"
#include "support/temp_dir.hpp"
#include "unit/app/bridge_fixture.hpp"
#include "unit/auth/auth_test_support.hpp"
#include "unit/groups/service_fixture.hpp"

namespace corvane::connect::testing {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

// Outlives the bridge fixture (a base destroyed after it): tasks sleep on it.
struct ClockFirst {
  ManualClock clock_;
};

// ClockFirst has to stay the first base: bases are destroyed in reverse order, which is what keeps
// the clock alive past BridgeFixture.
class ConnectFixture : public ClockFirst, public corvane::testing::BridgeFixture {
 protected:
  // `with_auth`: the authentication client, over `build_auth_options` when given.
  void start_console(auth::MqttOptionsBuilder build_auth_options = nullptr) {
    posted_teardown_.run = true;
    ASSERT_TRUE(groups_.service().ensure_groups_key());
    service_ = groups_.shared();
    app_.state().manage(service_);
    // The loaders capture their own shared pointer, so they keep the groups service alive without
    // depending on this fixture's member.
    app_.services().load_groups = [service = service_] { return groups::load_groups(*service); };
    app_.services().load_saved_groups = [service = service_] {
      return service->store().load_saved_groups();
    };
    app_.state().manage(connections_);
    sessions::register_sessions_area(app_, dispatcher_);
    sessions_ = app_.state().find<sessions::MqttSessions>();
    // With an empty builder auth_ stays null, so a test that uses auth_ must supply one.
    if (build_auth_options) {
      auto store = std::make_shared<auth::TokenStore>(
          dir_.path() / "tokens", std::make_shared<auth::testing::TestSealer>());
      (void)store->load();
      auth::AuthClientSettings s;
      s.executor = runtime_.executor();
      s.clock = &clock_;
      s.store = store;
      // Read at each call, so a change of auth_enabled_ takes effect without building the client
      // again.
      s.enabled = [this] { return auth_enabled_.load(); };
      s.client_fingerprint = [] { return std::string(64, 'c'); };
      s.otg_device_ip = "127.0.0.254";
      s.build_options = std::move(build_auth_options);
      auth_ = std::make_shared<auth::AuthClient>(std::move(s));
      app_.state().manage(auth_);
    }
    app_.state().manage(checks_);
    register_connect_area(app_, dispatcher_);
    start();
    // 101 is the HTTP status for switching protocols: the socket upgrade was accepted.
    ASSERT_EQ(page_.open(port(), "main", token()), 101);
  }

  // The close hook and the shutdown run while main_ and runtime_ are still up; then main_ is
  // stopped and its thread joined, and the runtime goes last.
  void TearDown() override {
    if (app_.services().on_main_window_closed) {
      app_.services().on_main_window_closed(app_);
      app_.services().finish_shutdown();
    }
    main_.stop();
    if (thread_.joinable()) thread_.join();
    runtime_.stop();
    runtime_.join();
  }

  // The answer of a command that succeeds, keys in the order they came over the socket.
  ordered ok(const std::string& command, json args) {
    const json reply = page_.call(command, std::move(args));
    EXPECT_EQ(reply.value("ok", false), true) << command << ": " << reply.dump();
    // The raw text is parsed again because a plain json object sorts its keys. It has to be read
    // before another message replaces last_text.
    return ordered::parse(page_.last_text)["value"];
  }
  json error(const std::string& command, json args) {
    const json reply = page_.call(command, std::move(args));
    // The default is the reverse of the one in ok, so a reply without the flag fails both helpers.
    EXPECT_EQ(reply.value("ok", true), false) << command << ": " << reply.dump();
    return reply["error"];
  }

  // One group "g1" holding `devices`, saved through the groups store.
  void save_devices(std::vector<records::Device> devices) {
    records::GroupsData data;
    records::Group group;
    group.id = "g1";
    group.name = "Plant";
    group.devices = std::move(devices);
    data.groups.push_back(std::move(group));
    // A group that exists but holds no device, for commands that name the wrong group.
    records::Group other;
    other.id = "g2";
    other.name = "Roof";
    data.groups.push_back(std::move(other));
    ASSERT_TRUE(service_->store().save_groups_file(std::move(data)));
  }
  records::GroupsData saved() {
    auto data = service_->load_parsed();
    EXPECT_TRUE(data) << (data ? "" : data.error());
    return data ? *data : records::GroupsData{};
  }
  std::optional<records::Device> saved_device(const std::string& id) {
    const auto data = saved();
    // The pointer leads into the local data, so the device is copied out before that goes away.
    const records::Device* d = groups::find_device_by_id(data, id);
    return d ? std::optional(*d) : std::nullopt;
  }
  std::size_t device_count() {
    std::size_t n = 0;
    for (const auto& g : saved().groups) n += g.devices.size();
    return n;
  }

  static records::Device device(std::string id, std::string ip, std::string user = "admin",
                                std::string password = "admin-pw") {
    records::Device d;
    d.id = std::move(id);
    d.name = "unit " + d.id;
    d.last_known_name = d.name;
    d.ip_address = std::move(ip);
    d.username = std::move(user);
    d.password = std::move(password);
    return d;
  }

  sessions::DeviceConnections& connections() { return *connections_; }

  corvane::testing::TempDir dir_;
  groups::testing::ServiceFixture groups_;
  std::shared_ptr<groups::GroupsService> service_;
  std::shared_ptr<sessions::DeviceConnections> connections_ =
      std::make_shared<sessions::DeviceConnections>(clock_);
  std::shared_ptr<sessions::MqttSessions> sessions_;
  std::shared_ptr<auth::AuthClient> auth_;
  std::atomic<bool> auth_enabled_{true};
  // Shared with the app, so a test can swap the checks after the console has started.
  std::shared_ptr<LoginChecks> checks_ = std::make_shared<LoginChecks>();
  corvane::testing::BridgeClient page_;
};

}  // namespace corvane::connect::testing
