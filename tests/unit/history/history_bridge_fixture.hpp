#pragma once
// The history area behind an in-process loopback bridge, with its data folder in a
// temporary folder, and a client signed in as the main window.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/history_area.hpp"
#include "history/history_state.hpp"
#include "history_test_support.hpp"
#include "trend/trend_log_state.hpp"
#include "unit/app/bridge_fixture.hpp"

namespace corvane::history::testing {

class HistoryBridgeFixture : public corvane::testing::BridgeFixture {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
    app_.state().manage(trend::TrendLogState::create(HistoryState::create()));
    register_history_area(app_, dispatcher_);
    start();
    ASSERT_EQ(client.open(port(), "main", token()), 101);
  }

  // The value of a command that must succeed, and the text of one that must fail.
  json ok(const std::string& cmd, json args = json::object()) {
    json reply = client.call(cmd, std::move(args));
    EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
    return reply["value"];
  }
  std::string error(const std::string& cmd, json args = json::object()) {
    json reply = client.call(cmd, std::move(args));
    EXPECT_EQ(reply["ok"], false) << cmd << ": " << reply.dump();
    return reply["error"].is_string() ? reply["error"].get<std::string>() : reply.dump();
  }
  // The "device-history-progress" payloads received so far, oldest first; taken out of
  // `seen`.
  std::vector<json> progress() {
    std::vector<json> events;
    for (const auto& message : client.seen) {
      if (message.value("event", "") != "device-history-progress") continue;
      const json& payload = message["payload"];
      events.push_back(payload.is_string() ? json::parse(payload.get<std::string>()) : payload);
    }
    client.seen.clear();
    return events;
  }
  // The last answer names `keys` in this order on the wire.
  void expect_keys_in_order(const std::vector<std::string>& keys) {
    std::size_t at = 0;
    for (const auto& key : keys) {
      at = client.last_text.find("\"" + key + "\"", at);
      ASSERT_NE(at, std::string::npos) << key;
    }
  }

  TempFolder temp;
  corvane::testing::BridgeClient client;
};

}  // namespace corvane::history::testing
