/*
 * Lets a gtest case send the trend area's commands through a connected bridge client and check the
 * JSON that comes back. SetUp points the environment at the temporary folder, registers the area
 * and then connects the client; ok and error each send a command and check which way it ended.
 * They share that client with last_keys, which reads the latest text it holds, and with events,
 * which removes the messages it returns.
 */
#pragma once
// The trend area behind the loopback bridge and the shell's dispatcher, with its data
// folder and export folder in a fresh temporary folder.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/history_state.hpp"
#include "support/temp_dir.hpp"
#include "trend/trend_area.hpp"
#include "trend/trend_log_state.hpp"
#include "unit/app/bridge_fixture.hpp"

namespace corvane::trend::testing {

using corvane::testing::BridgeClient;
using nlohmann::json;

class TrendBridgeTest : public corvane::testing::BridgeFixture {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
    ::setenv("CORVANE_TEST_SAVE_DIR", (temp.path() / "chosen").c_str(), 1);
    std::filesystem::create_directories(temp.path() / "chosen");
    state = TrendLogState::create(history::HistoryState::create());
    app_.state().manage(state);
    register_trend_area(app_, dispatcher_);
    start();
    // 101 is the HTTP status of a completed protocol switch; a fatal failure here keeps the test
    // body from running.
    ASSERT_EQ(client.open(port(), "main", token()), 101);
  }
  void TearDown() override {
    ::unsetenv("CORVANE_TEST_SAVE_DIR");
    ::unsetenv("CORVANE_TEST_OPEN_FILE");
  }

  std::filesystem::path data_folder() const { return temp.path() / "corvane-korbethimal"; }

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
  // The keys of the last answer's value, in their order on the wire.
  std::vector<std::string> last_keys(const std::string& pointer = "") {
    // Parsed again as ordered_json because plain json sorts object keys by name; the default empty
    // pointer selects the whole value.
    auto message = nlohmann::ordered_json::parse(client.last_text);
    const auto& value = message["value"][nlohmann::ordered_json::json_pointer(pointer)];
    std::vector<std::string> keys;
    for (const auto& item : value.items()) keys.push_back(item.key());
    return keys;
  }
  // The payloads of `event` received so far, oldest first; taken out of `seen`.
  std::vector<json> events(const std::string& event) {
    std::vector<json> found;
    std::vector<json> rest;
    for (const auto& message : client.seen) {
      if (message.value("event", "") != event) {
        rest.push_back(message);
        continue;
      }
      // A payload may arrive as JSON text inside a string; it is parsed here so that callers get
      // the same shape either way.
      const json& payload = message["payload"];
      found.push_back(payload.is_string() ? json::parse(payload.get<std::string>()) : payload);
    }
    client.seen = rest;
    return found;
  }

  std::string write_file(const std::string& name, const std::string& text) {
    const auto path = temp.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  corvane::testing::TempDir temp;
  std::shared_ptr<TrendLogState> state;
  BridgeClient client;
};

}  // namespace corvane::trend::testing
