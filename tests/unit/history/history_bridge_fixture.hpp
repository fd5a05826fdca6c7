#pragma once
// The history area behind the loopback bridge and the shell's dispatcher, with its data
// folder in a fresh temporary folder.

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

using nlohmann::json;

class HistoryBridgeTest : public corvane::testing::BridgeFixture {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
    app_.state().manage(trend::TrendLogState::create(HistoryState::create()));
    register_history_area(app_, dispatcher_);
    start();
    ASSERT_EQ(client.open(port(), "main", token()), 101);
  }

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
