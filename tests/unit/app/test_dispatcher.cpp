// The dispatcher's selection rule, argument reading and answers, driven through the
// bridge protocol.

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/events_table.hpp"
#include "host/command_table.hpp"
#include "records/devices.hpp"

#include "bridge_fixture.hpp"

namespace corvane::testing {
namespace {

using app::CommandCall;
using app::CommandOutcome;

// One side of a race that waits (a while at most) to see the other side running beside it.
// It first lets the other side start, as a side that waits for something does.
boost::asio::awaitable<void> meet_the_other_side(std::shared_ptr<std::atomic<int>> running,
                                                 std::shared_ptr<std::atomic<bool>> met) {
  // Posting to its own executor suspends this side before it counts itself, so `||` can launch the
  // other one. Without the suspension the first side could spend its whole wait before the second
  // had begun, and the two would never be seen together.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  // The count stands above one only while both sides are between this line and the decrement
  // below.
  ++*running;
  // The wait below holds its thread and never suspends, so on an executor that runs the sides in
  // turn the other cannot move until this one ends. The deadline is what lets it end.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (*running < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  // One side seeing 2 is enough. The count drops only after this check, so if both sides have
  // counted themselves, the first to get here still reads 2, even if the other then misses it.
  if (*running == 2) *met = true;
  --*running;
  co_return;
}

// Puts stub handlers behind real command names. Most echo what they read from the arguments, so a
// reply shows how the dispatcher parsed the call; the rest return fixed answers, reject or throw.
// Every handler is registered before start() is called.
class DispatcherTest : public BridgeFixture {
 protected:
  void SetUp() override {
    auto& d = dispatcher_;
    d.add_blocking("update_group", [](CommandCall& c) -> CommandOutcome {
      return json{{"groupId", c.args.text("groupId")},
                  {"isFavorite", c.args.boolean("isFavorite")}};
    });
    // An absent position and an explicit null both come back as an empty optional, answered as
    // null. A position of 0 would still be answered as 0.
    d.add_blocking("move_device", [](CommandCall& c) -> CommandOutcome {
      auto position = c.args.optional_unsigned("position");
      return position ? json(*position) : json(nullptr);
    });
    d.add_blocking("disconnect_device",
                   [](CommandCall& c) -> CommandOutcome { return json(c.args.text("deviceId")); });
    d.add_blocking("get_groups",
                   [](CommandCall&) -> CommandOutcome { return json(R"({"groups":[]})"); });
    // The braced list is evaluated from left to right, so the device is read before the port. A
    // call with a device lacking its id and port 70000 therefore reports the device. Only the key
    // is passed for the port, so the u16 limit in the expected error is not chosen here.
    d.add_blocking("connect_device_command", [](CommandCall& c) -> CommandOutcome {
      return json{{"device", c.args.record<records::Device>("device").id},
                  {"port", c.args.unsigned_integer("port")}};
    });
    // Both values are echoed as null when absent, which keeps a missing qos or retain apart from a
    // real 0 or false.
    d.add_blocking("publish_device_topic", [](CommandCall& c) -> CommandOutcome {
      auto qos = c.args.optional_unsigned("qos");
      auto retain = c.args.optional_boolean("retain");
      return json{{"qos", qos ? json(*qos) : json(nullptr)},
                  {"retain", retain ? json(*retain) : json(nullptr)}};
    });
    d.add_blocking("import_csv_file", [](CommandCall& c) -> CommandOutcome {
      auto index = c.args.optional_unsigned("fileIndex");
      return index ? json(*index) : json(nullptr);
    });
    // The only handler here added with add_sync; the "-" shows that the optional deviceId was
    // absent.
    d.add_sync("get_device_history_status", [](CommandCall& c) -> CommandOutcome {
      return json{{"deviceId", c.args.optional_text("deviceId").value_or("-")}};
    });
    // Reads the username alone. The case without `code` still expects a missing-key error, so that
    // check does not depend on the handler asking for the key.
    d.add_task("corvane_auth_verify_2fa",
               [](CommandCall& c) -> boost::asio::awaitable<CommandOutcome> {
                 co_return json(c.args.optional_text("username").value_or("none"));
               });
    // A task's coroutines take turns: Asio cancels the losing side of `||` from the
    // winner's thread, which is safe only when the two never run at once.
    d.add_task("get_trend_templates", [](CommandCall&) -> boost::asio::awaitable<CommandOutcome> {
      using namespace boost::asio::experimental::awaitable_operators;
      // Shared ownership lets each side's coroutine frame keep the counter and the flag alive by
      // itself. Both are made anew for each call, so one call cannot affect the next.
      auto running = std::make_shared<std::atomic<int>>(0);
      auto met = std::make_shared<std::atomic<bool>>(false);
      // When run in turn, the first side raises the count to 1, waits out its 100 ms, reads 1 and
      // drops it to 0. If the second side then runs, it also reaches only 1, so the flag stays
      // false.
      co_await (meet_the_other_side(running, met) || meet_the_other_side(running, met));
      co_return json(*met ? "side by side" : "in turn");
    });
    // The error is a JSON object, not a string, and the matching case expects it back unchanged.
    d.add_task("corvane_auth_sign_in", [](CommandCall&) -> boost::asio::awaitable<CommandOutcome> {
      co_return Err(json{{"code", "UNAUTHORIZED"}, {"message", "Wrong password"}});
    });
    // Throws exactly as delete_group does below, but the expected answers differ: an object with
    // code INTERNAL for this command, a plain string for delete_group.
    d.add_blocking("corvane_auth_sign_out",
                   [](CommandCall&) -> CommandOutcome { throw std::runtime_error("boom"); });
    d.add_blocking("delete_group",
                   [](CommandCall&) -> CommandOutcome { throw std::runtime_error("boom"); });
    // The overflow case sends 2147483648, one more than the largest i32, 2147483647.
    d.add_blocking("update_device_role",
                   [](CommandCall& c) -> CommandOutcome { return json(c.args.integer("role")); });
    d.add_blocking("get_trend_has_large_gap", [](CommandCall& c) -> CommandOutcome {
      return json(c.args.integer("maxGapMs"));
    });
    // A single element of the wrong type refuses the whole list: ["a", 1] fails on the 1. The
    // concurrency test also uses this echo to match each answer to its call.
    d.add_blocking("subscribe_device_topics", [](CommandCall& c) -> CommandOutcome {
      return json(c.args.text_list("topics"));
    });
    start();
  }
};

// One call and its expected reply. `ok` is compared itself and also selects whether `answer` is
// checked against the reply's value or its error.
struct Case {
  const char* what;
  std::string cmd;
  json args;
  bool ok;
  json answer;  // the value, or the error
};

// All cases go over one connection in order, so a refused call or a throwing handler must leave it
// usable for the next case.
TEST_F(DispatcherTest, SelectsReadsAndAnswersByTheTable) {
  const json device = {{"id", "d1"}, {"name", "Unit"}, {"ip_address", "10.0.0.5"}};
  const std::vector<Case> cases = {
      {"9-byte name", "get_group", json::object(), false, "Command get_group not found"},
      {"42-byte name", std::string(42, 'a'), json::object(), false,
       "Command " + std::string(42, 'a') + " not found"},
      {"capital first letter", "Get_groups", json::object(), false, "Command Get_groups not found"},
      {"name the pages call but nobody answers", "prune_stale_device_tracking", json::object(),
       false, "Command prune_stale_device_tracking not found"},
      {"in the table, no handler yet", "add_device", json::object(), false,
       "Command add_device not found"},
      {"extra keys ignored", "get_groups", {{"unrelated", 1}}, true, R"({"groups":[]})"},
      {"missing required key", "disconnect_device", json::object(), false,
       "command disconnect_device missing required key deviceId"},
      {"body not an object has no keys", "disconnect_device", json::array(), false,
       "command disconnect_device missing required key deviceId"},
      {"null for a required text",
       "disconnect_device",
       {{"deviceId", nullptr}},
       false,
       "invalid args `deviceId` for command `disconnect_device`: invalid type: null, expected a "
       "string"},
      {"string where a boolean belongs",
       "update_group",
       {{"groupId", "g"}, {"name", "n"}, {"isFavorite", "true"}},
       false,
       "invalid args `isFavorite` for command `update_group`: invalid type: string \"true\", "
       "expected a boolean"},
      {"negative optional unsigned",
       "move_device",
       {{"deviceId", "d"}, {"toGroupId", "g"}, {"position", -1}},
       false,
       "invalid args `position` for command `move_device`: invalid value: integer `-1`, expected "
       "u64"},
      {"null optional is absent",
       "move_device",
       {{"deviceId", "d"}, {"toGroupId", "g"}, {"position", nullptr}},
       true,
       nullptr},
      {"port out of range",
       "connect_device_command",
       {{"device", device}, {"broker", "b"}, {"port", 70000}},
       false,
       "invalid args `port` for command `connect_device_command`: invalid value: integer `70000`, "
       "expected u16"},
      {"record fails before later keys are read",
       "connect_device_command",
       {{"device", {{"name", "x"}}}, {"port", 70000}},
       false,
       "invalid args `device` for command `connect_device_command`: missing field `id`"},
      {"all present",
       "connect_device_command",
       {{"device", device}, {"broker", "b"}, {"port", 8883}},
       true,
       {{"device", "d1"}, {"port", 8883}}},
      {"optional qos and retain absent",
       "publish_device_topic",
       {{"deviceId", "d"}, {"topic", "t"}, {"payload", "p"}},
       true,
       {{"qos", nullptr}, {"retain", nullptr}}},
      {"qos over 255",
       "publish_device_topic",
       {{"deviceId", "d"}, {"topic", "t"}, {"payload", "p"}, {"qos", 256}},
       false,
       "invalid args `qos` for command `publish_device_topic`: invalid value: integer `256`, "
       "expected u8"},
      {"negative file index",
       "import_csv_file",
       {{"filePath", "/x.csv"}, {"fileIndex", -1}},
       false,
       "invalid args `fileIndex` for command `import_csv_file`: invalid value: integer `-1`, "
       "expected u64"},
      {"no file index", "import_csv_file", {{"filePath", "/x.csv"}}, true, nullptr},
      {"i32 overflow",
       "update_device_role",
       {{"deviceId", "d"}, {"role", 2147483648LL}},
       false,
       "invalid args `role` for command `update_device_role`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"fraction refused",
       "get_trend_has_large_gap",
       {{"maxGapMs", 1.5}},
       false,
       "invalid args `maxGapMs` for command `get_trend_has_large_gap`: invalid type: floating "
       "point `1.5`, expected "
       "i64"},
      {"list with a number",
       "subscribe_device_topics",
       {{"deviceId", "d"}, {"topics", {"a", 1}}, {"owner", "o"}},
       false,
       "invalid args `topics` for command `subscribe_device_topics`: invalid type: integer `1`, "
       "expected a string"},
      {"synchronous, both optional absent",
       "get_device_history_status",
       json::object(),
       true,
       {{"deviceId", "-"}}},
      {"optional username absent",
       "corvane_auth_verify_2fa",
       {{"ip", "1"}, {"challengeToken", "c"}, {"code", "1"}},
       true,
       "none"},
      {"missing code",
       "corvane_auth_verify_2fa",
       {{"ip", "1"}, {"challengeToken", "c"}},
       false,
       "command corvane_auth_verify_2fa missing required key code"},
      {"the two sides of a task's race run in turn",
       "get_trend_templates",
       {{"mode", "all"}},
       true,
       "in turn"},
      {"auth rejection object passes",
       "corvane_auth_sign_in",
       {{"ip", "1"}, {"username", "u"}, {"password", "p"}},
       false,
       {{"code", "UNAUTHORIZED"}, {"message", "Wrong password"}}},
      {"throwing handler still answers",
       "delete_group",
       {{"groupId", "g"}},
       false,
       "Command delete_group failed with an internal error"},
      {"throwing auth handler answers an object",
       "corvane_auth_sign_out",
       {{"ip", "1"}},
       false,
       {{"code", "INTERNAL"},
        {"message", "Command corvane_auth_sign_out failed with an internal error"}}},
  };
  BridgeClient client;
  // 101 is HTTP's Switching Protocols, the status of an accepted WebSocket upgrade. The assertion
  // ends the test here, since no call could be made without the connection.
  ASSERT_EQ(client.open(port(), "main", token()), 101);
  for (const Case& c : cases) {
    const json reply = client.call(c.cmd, c.args);
    // An expectation, not an assertion, so one wrong answer does not hide the cases after it; the
    // label and the full reply identify the failing one.
    EXPECT_EQ(reply["ok"], c.ok) << c.what << ": " << reply.dump();
    EXPECT_EQ(reply[c.ok ? "value" : "error"], c.answer) << c.what << ": " << reply.dump();
  }
}

// A request that cannot be run is still answered. The array has no id to give back, so the reply's
// id is null; in the second request only the command has the wrong type, so its id 7 must return
// with the error.
TEST_F(DispatcherTest, RequestsThatAreNotCallsGetAnError) {
  BridgeClient client;
  ASSERT_EQ(client.open(port(), "main", token()), 101);
  client.send(json::array());
  EXPECT_EQ((*client.next())["id"], nullptr);
  client.send({{"id", 7}, {"cmd", 5}});
  const auto reply = *client.next();
  EXPECT_EQ(reply["id"], 7);
  EXPECT_EQ(reply["ok"], false);
}

// All twenty calls are sent before any reply is read, so several can be in progress at once. The
// replies may come in any order and are matched by id.
TEST_F(DispatcherTest, ConcurrentCallsAllAnswer) {
  BridgeClient client;
  ASSERT_EQ(client.open(port(), "main", token()), 101);
  for (int id = 1; id <= 20; ++id) {
    client.send({{"id", id},
                 {"cmd", "subscribe_device_topics"},
                 {"args", {{"deviceId", "d"}, {"topics", {std::to_string(id)}}, {"owner", "o"}}}});
  }
  std::set<int> answered;
  for (int i = 0; i < 20; ++i) {
    const auto reply = *client.next();
    // Each call sent its own id as its topic, so the reply with id 7 must hold "7"; a value
    // delivered under another call's id fails here.
    EXPECT_EQ(reply["value"][0], std::to_string(reply["id"].get<int>()));
    answered.insert(reply["id"].get<int>());
  }
  // The set drops repeats, so twenty replies give a size of 20 only if no id was answered twice.
  EXPECT_EQ(answered.size(), 20u);
}

TEST(CommandTable, HoldsEveryCommandOnceWithElevenOnTheMainThread) {
  const auto table = host::command_table();
  ASSERT_EQ(table.size(), 149u);
  int main_thread = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      // Strictly less, so this proves both the sorted order and that no name occurs twice. The
      // guard on `i` is needed because i - 1 would wrap around at zero.
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
    // Compares addresses, not contents: the lookup must return the table's own entry, so
    // command_table() has to expose the same storage that find_command searches.
    EXPECT_EQ(host::find_command(table[i].name), &table[i]);
    // Names run from 10 to 41 bytes. The 9-byte and 42-byte names in the cases above lie just
    // outside that range on either side.
    EXPECT_GE(table[i].name.size(), 10u);
    EXPECT_LE(table[i].name.size(), 41u);
    if (table[i].runs == host::RunsOn::main_thread) ++main_thread;
  }
  EXPECT_EQ(main_thread, 11);
  EXPECT_EQ(app::events_table().size(), 32u);
}

}  // namespace
}  // namespace corvane::testing
