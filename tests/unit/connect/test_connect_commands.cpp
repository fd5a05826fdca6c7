// The connection commands through the loopback bridge over a real groups file, with
// scripted broker clients: the topic and QoS rules of publishing, the record edits,
// the preset commands, the role lookup's roads and the choice of credential check.

#include <thread>

#include <gtest/gtest.h>

#include "connect_fixture.hpp"
#include "groups/commands.hpp"
#include "sessions/connection_state.hpp"
#include "unit/sessions/session_fixture.hpp"

namespace corvane::connect::testing {
namespace {

using namespace std::chrono_literals;
using sessions::testing::ScriptedClient;

class ConnectCommands : public ConnectFixture {
 protected:
  // GoogleTest finishes construction before it calls SetUp, so a derived fixture chooses its
  // authentication client by filling auth_options_ in its constructor.
  void SetUp() override { start_console(auth_options_); }

  // Options of an authentication client that finds no unit: every connection to an
  // agent fails at once.
  static auth::MqttOptionsBuilder no_unit() {
    return [](const std::string&, const std::string&, std::uint16_t) -> Result<mqtt::MqttOptions> {
      return Err(std::string("no unit in this test"));
    };
  }

  std::shared_ptr<ScriptedClient> add_client(const std::string& broker) {
    auto client = std::make_shared<ScriptedClient>();
    // The list is a copy: the new client counts only once the list is inserted again. Clients keep
    // the order in which they were added, and the publish test relies on that. Reading and writing
    // back are separate steps, so nothing else should be changing this broker's list meanwhile.
    auto list = connections().clients_by_broker.get(broker).value_or(
        sessions::DeviceConnections::ClientList{});
    list.push_back(client);
    connections().clients_by_broker.insert(broker, list);
    return client;
  }
  json publish_args(const std::string& device, const std::string& topic, json qos = nullptr,
                    json retain = nullptr) {
    json args = {{"deviceId", device}, {"topic", topic}, {"payload", "21.5"}};
    // A null leaves the key out altogether, so the command sees a missing argument and not an
    // explicit null.
    if (!qos.is_null()) args["qos"] = qos;
    if (!retain.is_null()) args["retain"] = retain;
    return args;
  }

  // Empty: the console runs without the unit authentication client.
  auth::MqttOptionsBuilder auth_options_;
};

TEST_F(ConnectCommands, ForbiddenTopicsAreRefusedBeforeAnyClientSeesThem) {
  save_devices({device("d1", "127.0.0.5")});
  auto client = add_client("127.0.0.5");
  struct Case {
    std::string topic;
    const char* error;
  };
  // The over-long topic is one byte past the limit. The NUL case passes its length, 7, because
  // building the string from the literal alone would stop at the NUL and give the valid topic
  // "cfg/a".
  const Case cases[] = {
      {"", "Invalid topic: the topic is empty"},
      {std::string(65536, 'a'), "Invalid topic: the topic is longer than 65535 bytes"},
      {std::string("cfg/a\0b", 7), "Invalid topic: the topic contains a NUL character"},
      {"cfg/+/x", "Invalid topic: the wildcards '+' and '#' are not allowed in a published topic"},
      {"cfg/#", "Invalid topic: the wildcards '+' and '#' are not allowed in a published topic"},
  };
  for (const Case& c : cases) {
    // The failure message prints the size, since a topic here can be 65536 bytes long or hold a
    // NUL.
    EXPECT_EQ(error("publish_device_topic", publish_args("d1", c.topic)), c.error)
        << c.topic.size();
  }
  EXPECT_TRUE(client->requests().empty());
  // The longest allowed topic, multi-byte text counted in bytes, still goes out.
  const std::string longest = std::string(65535 - 2, 'a') + "é";
  // The é takes two bytes in UTF-8, so 65533 + 2 lands exactly on 65535 bytes, though the text has
  // 65534 characters.
  EXPECT_EQ(ok("publish_device_topic", publish_args("d1", longest)), nullptr);
  EXPECT_EQ(client->requests().size(), 1u);
}

TEST_F(ConnectCommands, PublishMapsQosAndRetainAndReachesEveryClientOfTheBroker) {
  save_devices({device("d1", "127.0.0.5"), device("d2", "127.0.0.5"), device("d3", "127.0.0.6")});
  auto first = add_client("127.0.0.5");
  auto second = add_client("127.0.0.5");
  struct Case {
    json qos;
    json retain;
    const char* request;
  };
  // QoS 3 is accepted as an argument but is no MQTT level, so it goes out as 0, just like a
  // missing one. Retain defaults to false.
  const Case cases[] = {
      {2, true, "publish cfg/sp 21.5 qos 2 retained"},
      {1, false, "publish cfg/sp 21.5 qos 1"},
      {3, nullptr, "publish cfg/sp 21.5 qos 0"},
      {0, true, "publish cfg/sp 21.5 qos 0 retained"},
      {nullptr, nullptr, "publish cfg/sp 21.5 qos 0"},
  };
  for (const Case& c : cases) {
    // A sibling at the same address reaches the same clients.
    for (const char* id : {"d1", "d2"}) {
      EXPECT_EQ(ok("publish_device_topic", publish_args(id, "cfg/sp", c.qos, c.retain)), nullptr);
      EXPECT_EQ(first->requests().back(), c.request) << c.qos << " " << c.retain;
      EXPECT_EQ(second->requests().back(), c.request);
    }
  }
  // The order of the lookups shows here: d3 is saved but has no client at its address, while d9 is
  // in no group at all.
  EXPECT_EQ(error("publish_device_topic", publish_args("d3", "cfg/sp")), "Device not connected");
  EXPECT_EQ(error("publish_device_topic", publish_args("d9", "cfg/sp")), "Device not found");
  // Unlike 3, the value 256 is refused as an argument and is not mapped to 0. Comparing the
  // position with 0 demands that the text start with this phrase and leaves its ending open.
  EXPECT_EQ(error("publish_device_topic", publish_args("d1", "cfg/sp", 256))
                .get<std::string>()
                .find("invalid args `qos`"),
            0u);

  // The first client that refuses ends the command; the one before it has the message.
  second->refuse = true;
  const auto before = first->requests().size();
  EXPECT_EQ(error("publish_device_topic", publish_args("d1", "cfg/sp")),
            "Failed to publish: Event loop has ended");
  // Clients are served in list order, and what the first one has sent is not taken back when the
  // second refuses.
  EXPECT_EQ(first->requests().size(), before + 1);
}

// A write looks its device up among those saved now: one deleted a moment ago is not
// written to, while its sibling at the same address still is.
TEST_F(ConnectCommands, AWriteForADeviceDeletedAMomentAgoFindsNoDevice) {
  save_devices({device("d1", "127.0.0.5"), device("d2", "127.0.0.5")});
  auto client = add_client("127.0.0.5");
  EXPECT_EQ(ok("publish_device_topic", publish_args("d1", "cfg/sp")), nullptr);
  // Deleted through the groups service, not by a command. The scripted client stays listed for the
  // address, so the refusal that follows comes from the saved records and not from a lost
  // connection.
  ASSERT_TRUE(groups::delete_device(*service_, "g1", "d1"));
  EXPECT_EQ(error("publish_device_topic", publish_args("d1", "cfg/sp")), "Device not found");
  EXPECT_EQ(ok("publish_device_topic", publish_args("d2", "cfg/sp")), nullptr);
  EXPECT_EQ(client->requests().size(), 2u);
}

TEST_F(ConnectCommands, ABrokerInItsGracePeriodHoldsAHundredPublishesAndReportsTheOldest) {
  save_devices({device("d1", "127.0.0.5")});
  // The token alone puts the broker in its grace period. No client is added, so the messages have
  // to be queued.
  connections().grace_tokens.insert("127.0.0.5", CancellationToken{});
  for (int i = 0; i < 101; ++i) {
    // Every call succeeds, including the 101st, which pushes out cfg/n0 and leaves cfg/n1 to
    // cfg/n100. The loss is reported by an event and not as that command's error.
    EXPECT_EQ(ok("publish_device_topic", publish_args("d1", "cfg/n" + std::to_string(i))), nullptr);
  }
  const auto queue = connections().grace_queues.get("127.0.0.5");
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->size(), 100u);
  EXPECT_EQ(queue->front().topic, "cfg/n1");
  EXPECT_EQ(queue->back().topic, "cfg/n100");
  // The manual clock has not moved since the publishes, so the expiry can be compared exactly.
  EXPECT_EQ(queue->back().expires_at, clock_.now() + 15s);
  json failed;
  // The event may have come in between the replies, so the messages already seen are searched
  // before waiting for new ones. The wait ends when no message comes within 5 s, and failed then
  // stays null and fails the comparison.
  for (const auto& m : page_.seen)
    if (m.value("event", "") == "device_write_failed") failed = m["payload"];
  while (failed.is_null()) {
    auto m = page_.next(5s);
    if (!m) break;
    if (m->value("event", "") == "device_write_failed") failed = (*m)["payload"];
  }
  EXPECT_EQ(failed, json::parse(R"({"deviceId":"d1","deviceName":"unit d1","reason":"queue full",
                                  "topic":"cfg/n0"})"));
}

TEST_F(ConnectCommands, UpdateDeviceRewritesOnlyTheEditableFields) {
  records::Device d1 = device("d1", "127.0.0.5");
  d1.is_connected = true;
  d1.auth_mode = records::AuthMode::legacy;
  d1.temperature_unit = "C";
  d1.monitoring_preset = records::MonitoringPreset{};
  save_devices({d1});
  // Marks the device as connected in the live state, apart from the saved flag, so the test can
  // tell whether an edit touches either.
  connections().link_states.insert("d1", sessions::new_link_state(connections(), true));
  struct Case {
    json username, password;
    std::optional<std::string> stored_user, stored_password;
  };
  // The two fields treat blanks differently. A username of spaces alone is stored as none, yet "
  // tech " keeps its spaces; a password is dropped only when empty, so a single space is stored.
  // The null case comes last, when both fields hold values, and so shows that null clears them.
  const Case cases[] = {
      {"   ", "pw", std::nullopt, "pw"},
      {" tech ", "", " tech ", std::nullopt},
      {"tech", " ", "tech", " "},
      {nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    json args = {{"groupId", "g1"},          {"deviceId", "d1"},       {"name", "Roof AHU"},
                 {"ipAddress", "127.0.0.6"}, {"username", c.username}, {"password", c.password}};
    EXPECT_EQ(ok("update_device", args), nullptr);
    const auto d = saved_device("d1");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->username, c.stored_user) << c.username;
    EXPECT_EQ(d->password, c.stored_password) << c.password;
    EXPECT_EQ(d->name, "Roof AHU");
    EXPECT_EQ(d->last_known_name, "Roof AHU");
    EXPECT_EQ(d->ip_address, "127.0.0.6");
    EXPECT_EQ(d->temperature_unit, std::nullopt);  // not given: cleared
    EXPECT_TRUE(d->is_connected);
    EXPECT_EQ(d->auth_mode, records::AuthMode::legacy);
    EXPECT_TRUE(d->monitoring_preset);
  }
  // The live session is not touched.
  EXPECT_TRUE(connections().link_states.get("d1")->connected);
  const json base = {{"deviceId", "d1"}, {"name", "x"}, {"ipAddress", "127.0.0.6"}};
  json other_group = base;
  other_group["groupId"] = "g2";
  // g2 exists but does not hold d1, so the lookup stays inside the named group and does not fall
  // back to g1.
  EXPECT_EQ(error("update_device", other_group), "Device not found");
  json no_group = base;
  no_group["groupId"] = "g9";
  EXPECT_EQ(error("update_device", no_group), "Group not found");
  // Neither refused edit wrote its name "x".
  EXPECT_EQ(saved_device("d1")->name, "Roof AHU");
}

TEST_F(ConnectCommands, PresetCommandsReplaceTheWholePresetOfTheFirstMatchingDevice) {
  records::Device first = device("d1", "127.0.0.5");
  records::Device twin = device("d1", "127.0.0.7");  // the same id again, later in the file
  records::Device other = device("d2", "127.0.0.6");
  save_devices({first, twin, other});
  const json full = json::parse(R"({"dashboards":[{"id":"w1","title":"Temps",
      "topic_titles":["sts/i/temp"],"widget_size":"2x1"}],"graphs":[{"id":"g1","title":"Trend",
      "topic_titles":["sts/i/temp"],"widget_size":null}],"envelopes":null,"psych_charts":[],
      "ioboards":null,"widget_order":["w1","g1"]})");
  const json fewer = json::parse(R"({"dashboards":[],"graphs":[],"widget_order":[]})");
  // The first command leaves the small preset behind, so the second starts from it and must really
  // write the full one to pass.
  for (const char* command : {"update_device_monitoring_preset", "save_monitoring_preset"}) {
    EXPECT_EQ(ok(command, {{"deviceId", "d1"}, {"preset", full}}), nullptr);
    const auto data = saved();
    const auto& devices = data.groups[0].devices;
    ASSERT_TRUE(devices[0].monitoring_preset);
    // Both sides are plain json, which makes key order irrelevant. Null and an empty list still
    // differ, so "envelopes" must come back as null and "psych_charts" as [].
    EXPECT_EQ(json::parse(records::to_value(*devices[0].monitoring_preset).dump()), full);
    EXPECT_FALSE(devices[1].monitoring_preset) << "only the first record with the id";
    EXPECT_FALSE(devices[2].monitoring_preset);
    // The smaller preset must empty the graphs saved just before; merging the two would keep
    // "Trend".
    EXPECT_EQ(ok(command, {{"deviceId", "d1"}, {"preset", fewer}}), nullptr);
    EXPECT_TRUE(saved().groups[0].devices[0].monitoring_preset->graphs.empty());
    EXPECT_EQ(error(command, {{"deviceId", "d9"}, {"preset", fewer}}), "Device not found");
  }
  EXPECT_EQ(saved().groups[0].devices[2].name, "unit d2");
  EXPECT_EQ(error("save_monitoring_preset", {{"deviceId", "d1"}, {"preset", {{"graphs", 1}}}})
                .get<std::string>()
                .find("invalid args `preset`"),
            0u);
}

class UserRole : public ConnectCommands {
 protected:
  // The authentication client exists, so the roads that depend on it are open, but it cannot reach
  // a unit.
  UserRole() { auth_options_ = no_unit(); }
  void cache_login(const std::string& device_id, const std::string& record) {
    // Puts the record where a message received on ui/login would be kept, without a client or a
    // subscription.
    ASSERT_TRUE(connections().values.store_received_value({device_id, "ui/login"}, record, true));
  }
  ordered role(const std::string& device_id, const std::string& user) {
    return ok("get_user_role", {{"deviceId", device_id}, {"username", user}});
  }
};

TEST_F(UserRole, ACachedLoginRecordAnswersCaseInsensitivelyAndBeforeTheFile) {
  // d7 is in no saved group: the cache answers before the file is read.
  cache_login("d7", R"({"Admin":{"role":2},"admin":{"role":4},"tech":{"role":3.0}})");
  // Two entries match when case is ignored, and "Admin" with role 2 comes first. It wins even for
  // the user "admin", whose exact spelling has role 4.
  for (const char* user : {"admin", "ADMIN", "Admin"}) EXPECT_EQ(role("d7", user), 2) << user;
  // A fractional role gives none from the record; the device is then looked up.
  EXPECT_EQ(error("get_user_role", {{"deviceId", "d7"}, {"username", "tech"}}), "Device not found");
  EXPECT_EQ(error("get_user_role", {{"deviceId", "d8"}, {"username", "admin"}}),
            "Device not found");
}

TEST_F(UserRole, ASiblingsRecordAnAgentsSessionOrALivePulseAnswerInThatOrder) {
  records::Device agent_unit = device("d3", "127.0.0.9");
  agent_unit.auth_mode = records::AuthMode::corvane_auth;
  save_devices({device("d1", "127.0.0.5"), device("d2", "127.0.0.5"), agent_unit,
                device("d4", "127.0.0.6")});
  cache_login("d1", R"({"op":{"role":-1}})");
  EXPECT_EQ(role("d2", "op"), -1);  // borrowed from d1 at the same address
  EXPECT_EQ(role("d3", "op"), 5);   // an agent unit without a session: the default rank
  auth::SessionReply session;
  session.session_token = std::string(64, 'a');
  session.roles = {"technician"};
  session.expires_in_sec = 3600;
  // The session is stored under the unit's address, not its device id, and its role "technician"
  // ranks as 3.
  ASSERT_TRUE(auth_->store_auth_session("127.0.0.9", session));
  EXPECT_EQ(role("d3", "op"), 3);  // with one: the session's rank
  cache_login("d3", R"({"op":{"role":1}})");
  EXPECT_EQ(role("d3", "op"), 1);  // the unit's own record comes first

  // A legacy unit answers only while its pulse answer is recent, in whole seconds:
  // 10.999 s still is, 11 s is not. A recent value of the unit is no pulse answer.
  EXPECT_EQ(role("d4", "op"), nullptr);
  auto client = add_client("127.0.0.6");
  // At exactly 11 s the pulse is too old: the lookup ends with null, and the client is not even
  // asked to subscribe.
  connections().pulse_last_seen.insert("d4", clock_.now() - 11s);
  connections().boot_ready_times.insert("d4", clock_.now());
  EXPECT_EQ(role("d4", "op"), nullptr);
  EXPECT_TRUE(client->requests().empty());
  // 10999 ms counts as 10 whole seconds, so this pulse is still recent and the same question now
  // goes to the unit.
  connections().pulse_last_seen.insert("d4", clock_.now() - 10999ms);
  const int id = 99;
  // Sent without waiting for the reply: the command sleeps on the manual clock, and this thread
  // has to advance it. A blocking call would wait for an answer that cannot come.
  page_.send(
      {{"id", id}, {"cmd", "get_user_role"}, {"args", {{"deviceId", "d4"}, {"username", "op"}}}});
  // The command runs on another thread. Advancing the clock before it has gone to sleep would not
  // count towards its wait, so the test first waits for the sleeper to appear.
  ASSERT_TRUE(sessions::testing::eventually([&] { return clock_.sleeper_count() == 1; }));
  EXPECT_EQ(client->requests(), std::vector<std::string>{"subscribe ui/login"});
  cache_login("d4", R"({"OP":{"role":3}})");  // arrives during the 200 ms
  clock_.advance(199ms);
  EXPECT_EQ(clock_.sleeper_count(), 1u) << "still waiting for the record";
  // Completes the 200 ms. The record is read after the wait, and its key "OP" matches "op"
  // regardless of case.
  clock_.advance(1ms);
  // Messages without an id are events and are skipped. When nothing more comes, the id -1 ends the
  // loop and fails the check below, where the loop would otherwise go on for ever.
  json reply;
  while (!reply.contains("id")) reply = page_.next().value_or(json{{"id", -1}});
  EXPECT_EQ(reply["id"], id);
  EXPECT_EQ(reply["value"], 3);
}

// The legacy road: the unit runs no agent (the console's client finds none).
class LegacyChecks : public ConnectCommands {
 protected:
  LegacyChecks() { auth_options_ = no_unit(); }
  // The checks are set after the console has started, which works because it shares the checks_
  // object.
  void SetUp() override {
    ConnectCommands::SetUp();
    checks_->cached = [this](const std::string& ip, const std::string& user,
                             const std::string& password) {
      ++cached_calls_;
      EXPECT_EQ(ip, "127.0.0.5");
      // For admin this check is final either way, so the live check must not run. Any other user
      // is left undecided and goes on to it.
      if (user != "admin") return CachedLogin::undecided;
      return password == "admin-pw" ? CachedLogin::accepted : CachedLogin::refused;
    };
    // The strings are taken by value because a coroutine keeps copies of such parameters in its
    // frame, while a reference could dangle after a suspension. The captured this stays in the
    // lambda object, so the lambda must not be destroyed while a check is running.
    checks_->live = [this](std::string, std::string user,
                           std::string password) -> boost::asio::awaitable<Status> {
      ++live_calls_;
      if (user == "tech" && password == "tech-pw") co_return Status{};
      co_return Err(std::string(k_login_refused));
    };
  }
  json add_args(json username, json password) {
    return {{"payload",
             {{"group_id", "g1"},
              {"name", "AHU"},
              {"ip_address", "127.0.0.5"},
              {"username", username},
              {"password", password}}}};
  }
  // Atomic because the checks run on the console's threads while the test reads and resets the
  // counts.
  std::atomic<int> cached_calls_{0};
  std::atomic<int> live_calls_{0};
};

TEST_F(LegacyChecks, AddingStoresOnlyWhatTheCachedOrLiveCheckAccepted) {
  save_devices({});
  struct Case {
    json username, password;
    const char* error;  // none: added
    int cached, live;   // the checks it ran
  };
  // The counts trace the road taken. A blank username or password stops before both checks (0, 0),
  // admin is settled by the cached one (1, 0), and tech needs both (1, 1). A refusal reads the
  // same whichever check gave it.
  const Case cases[] = {
      {"   ", nullptr, "Username is required for validation", 0, 0},
      {"admin", "", "Password is required for validation", 0, 0},
      {"admin", "wrong", "Connection error or invalid credentials", 1, 0},
      {"tech", "wrong", "Connection error or invalid credentials", 1, 1},
      {"admin", "admin-pw", nullptr, 1, 0},
      {"tech", "tech-pw", nullptr, 1, 1},
  };
  std::size_t added = 0;
  for (const Case& c : cases) {
    cached_calls_ = 0;
    live_calls_ = 0;
    if (c.error) {
      EXPECT_EQ(error("add_device_validated", add_args(c.username, c.password)), c.error);
    } else {
      const ordered device = ok("add_device_validated", add_args(c.username, c.password));
      ++added;
      // The answer is the record as added; the file has the mode.
      EXPECT_EQ(device["auth_mode"], nullptr);
      EXPECT_EQ(device["username"], c.username);
      EXPECT_EQ(saved_device(device["id"])->auth_mode, records::AuthMode::legacy);
    }
    EXPECT_EQ(cached_calls_, c.cached) << c.username << "/" << c.password;
    EXPECT_EQ(live_calls_, c.live) << c.username << "/" << c.password;
    // The total is compared after refusals as well, so a device saved before its check had passed
    // would show here.
    EXPECT_EQ(device_count(), added);
  }
  EXPECT_EQ(error("validate_device_login",
                  {{"ipAddress", "127.0.0.5"}, {"username", "tech"}, {"password", "x"}}),
            "Connection error or invalid credentials");
  EXPECT_EQ(ok("validate_device_login",
               {{"ipAddress", "127.0.0.5"}, {"username", "tech"}, {"password", "tech-pw"}}),
            nullptr);
  checks_->live = nullptr;  // no check in the console: nothing is proved
  // Uses tech on purpose: the cached check leaves that user undecided, so the result hangs on the
  // missing live check. The same login was accepted just above.
  EXPECT_EQ(error("validate_device_login",
                  {{"ipAddress", "127.0.0.5"}, {"username", "tech"}, {"password", "tech-pw"}}),
            "Connection error or invalid credentials");
}

TEST_F(LegacyChecks, AValidatedEditReconnectsHalfASecondAfterTheOldSessionWentDown) {
  // The new connection fails at once with a text of its own, so seeing that text proves the
  // command got through the pause and tried to connect.
  sessions_->hooks().build_options = [](const std::string&, std::string,
                                        std::uint16_t) -> Result<mqtt::MqttOptions> {
    return Err(std::string("no broker in this test"));
  };
  // d1 ends at .5. Alone at its old address, that session goes down with its background
  // recovery; moving away from d2, both stay for d2; staying beside d2 and d3, the session
  // is made anew and only d3, which was connected, is told it went down.
  struct Case {
    const char* old_address;
    std::vector<records::Device> devices;
    bool session_kept, recovery_kept;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"127.0.0.6", {device("d1", "127.0.0.6")}, false, false, {}},
      {"127.0.0.6", {device("d1", "127.0.0.6"), device("d2", "127.0.0.6")}, true, true, {}},
      {"127.0.0.5",
       {device("d1", "127.0.0.5"), device("d2", "127.0.0.5"), device("d3", "127.0.0.5")},
       false,
       true,
       {"d3"}},
  };
  // Each edit takes the next id, so a late reply to an earlier one cannot pass for the current
  // answer.
  int id = 600;
  std::vector<std::string> told;
  const auto edit = [&](const Case& c) {
    save_devices(c.devices);
    // Both states are planted in every case, even where the device is not saved. d2 is down and d3
    // is up, so a notice for d2, or for a d3 that is not in the group, would show up in told.
    connections().link_states.insert("d2", sessions::new_link_state(connections(), false));
    connections().link_states.insert("d3", sessions::new_link_state(connections(), true));
    add_client(c.old_address);
    told.clear();
    page_.send({{"id", ++id},
                {"cmd", "update_device_validated"},
                {"args",
                 {{"groupId", "g1"},
                  {"deviceId", "d1"},
                  {"name", "AHU"},
                  {"ipAddress", "127.0.0.5"},
                  {"username", "admin"},
                  {"password", "admin-pw"}}}});
  };
  const auto answer = [&] {
    json reply = json::object();
    while (reply.value("id", -1) != id) {
      // If no message comes, an object with the awaited id ends the loop. It has no "error", so
      // the caller's comparison fails and the test does not hang.
      reply = page_.next().value_or(json{{"id", id}});
      // The event's payload is itself JSON text inside a string and needs a second parse. Notices
      // are gathered only up to the reply, so told is complete for whatever was sent before it.
      if (reply.value("event", "") == "device_disconnected")
        told.push_back(json::parse(reply["payload"].get<std::string>())["id"]);
    }
    return reply;
  };
  const auto clean_up = [&](const Case& c) {
    connections().clients_by_broker.remove(c.old_address);
    for (const char* other : {"d2", "d3"}) connections().link_states.remove(other);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices.size());
    edit(c);
    ASSERT_TRUE(sessions::testing::eventually([&] { return clock_.sleeper_count() == 1; }));
    // Checked during the pause: the old session has to be gone before the wait starts, not just
    // before the new connection.
    EXPECT_EQ(connections().clients_by_broker.contains(c.old_address), c.session_kept);
    clock_.advance(499ms);
    EXPECT_EQ(clock_.sleeper_count(), 1u) << "still pausing";
    clock_.advance(1ms);
    // This call also fills told, so it has to come before the comparison below.
    EXPECT_EQ(answer()["error"], "no broker in this test") << "the new connection, after it";
    EXPECT_EQ(told, c.told);
    // The edit is saved although the connection that followed it failed.
    EXPECT_EQ(saved_device("d1")->ip_address, "127.0.0.5");
    clean_up(c);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices.size());
    // The second round repeats the cases with a recovery running at the old address. The
    // authentication client uses the same clock, so the number of sleepers no longer singles out
    // the pause.
    ASSERT_TRUE(auth_->start_background_recovery(c.old_address, "admin", "admin-pw"));
    std::atomic<bool> ticking{true};
    // Moves the clock 10 ms for about each real millisecond, so the 500 ms pause passes after some
    // 50 steps without the test having to know who is asleep.
    std::thread ticker([&] {
      while (ticking) {
        clock_.advance(10ms);
        std::this_thread::sleep_for(1ms);
      }
    });
    edit(c);
    const json reply = answer();
    ticking = false;
    // Joined before any check that could leave the test early, since destroying a thread that is
    // still joinable ends the whole process.
    ticker.join();
    EXPECT_EQ(reply["error"], "no broker in this test");
    EXPECT_EQ(auth_->is_recovery_running(c.old_address), c.recovery_kept);
    // A recovery that was rightly kept would otherwise run on into the next case, which may use
    // the same address.
    auth_->cancel_background_recovery(c.old_address);
    clean_up(c);
  }
}

}  // namespace
}  // namespace corvane::connect::testing
