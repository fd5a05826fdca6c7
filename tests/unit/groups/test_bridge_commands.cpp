// The groups commands end to end through the loopback bridge and the shell's dispatcher,
// on a real sealed groups file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "groups/envelope.hpp"
#include "groups/register_commands.hpp"
#include "groups/restore_notice.hpp"
#include "platform/whole_file.hpp"
#include "records/record.hpp"
#include "service_fixture.hpp"
#include "unit/app/bridge_fixture.hpp"

namespace corvane::groups {
namespace {

using corvane::testing::BridgeClient;
using corvane::testing::BridgeFixture;
using nlohmann::json;

class GroupsThroughBridge : public BridgeFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(groups.service().ensure_groups_key());  // the setup hook does this at start-up
    app_.state().manage(groups.shared());
    tell_windows_of_restores(groups.store(), app_.events());
    register_groups_commands(dispatcher_);
    start();
    ASSERT_EQ(client.open(port(), "main", token()), 101);
  }

  json ok(const std::string& cmd, json args = json::object()) {
    json reply = client.call(cmd, std::move(args));
    EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
    return reply["value"];
  }
  json error(const std::string& cmd, json args) {
    json reply = client.call(cmd, std::move(args));
    EXPECT_EQ(reply["ok"], false) << cmd << ": " << reply.dump();
    return reply["error"];
  }
  std::vector<std::string> names_in(std::size_t group) {
    const json groups = json::parse(std::string(ok("get_groups")))["groups"];
    std::vector<std::string> out;
    for (const auto& d : groups[group]["devices"]) out.push_back(d["name"]);
    return out;
  }

  std::vector<std::string> group_names() {
    const json groups = json::parse(std::string(ok("get_groups")))["groups"];
    std::vector<std::string> out;
    for (const auto& g : groups) out.push_back(g["name"]);
    return out;
  }
  // 64 bytes written over the start of the groups file, as a sync tool might.
  void damage_in_place() {
    const int fd = ::open(groups.file().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string junk(64, '~');
    EXPECT_EQ(::pwrite(fd, junk.data(), junk.size(), 0), 64);
    ::close(fd);
  }
  // The restore events that came before the replies so far (an event comes before the
  // reply of the command that caused it).
  std::vector<json> restore_events() {
    std::vector<json> out;
    for (const auto& m : client.seen) {
      if (m.value("event", "") == k_groups_restored_event) out.push_back(m["payload"]);
    }
    return out;
  }

  testing::ServiceFixture groups{testing::make_items(
      {{SecuredItemKind::export_ip_key, testing::key_text(testing::random_key())}})};
  BridgeClient client;
};

TEST_F(GroupsThroughBridge, CreateRenameMoveDeleteExportAndMerge) {
  EXPECT_EQ(ok("get_groups"), "{\n  \"groups\": []\n}");
  const json roof = ok("create_group", {{"payload", {{"name", "Roof"}}}});
  EXPECT_EQ(roof["is_favorite"], false);
  EXPECT_EQ(error("create_group", {{"payload", {{"name", "Roof"}}}}),
            "A group with this name already exists.");
  EXPECT_EQ(error("create_group", {{"payload", {{"isFavorite", true}}}}),
            "invalid args `payload` for command `create_group`: missing field `name`");
  const json plant = ok("create_group", {{"payload", {{"name", "Plant"}, {"isFavorite", true}}}});
  EXPECT_EQ(
      ok("update_group", {{"groupId", plant["id"]}, {"name", "Plant room"}, {"isFavorite", false}}),
      nullptr);
  EXPECT_EQ(error("update_group", {{"groupId", "none"}, {"name", "Free"}, {"isFavorite", false}}),
            "Group not found");

  std::vector<std::string> ids;
  for (const char* name : {"A", "B", "C"}) {
    const json d =
        ok("add_device", {{"payload",
                           {{"group_id", roof["id"]},
                            {"name", name},
                            {"ip_address", std::string("10.0.0.") + (name[0] == 'A'   ? "1"
                                                                     : name[0] == 'B' ? "2"
                                                                                      : "3")}}}});
    ids.push_back(d["id"]);
  }
  // Within one group the position names a place in the list before the move.
  ok("move_device", {{"deviceId", ids[0]}, {"toGroupId", roof["id"]}});
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"B", "A", "C"}));
  ok("move_device", {{"deviceId", ids[2]}, {"toGroupId", roof["id"]}, {"position", 0}});
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"C", "B", "A"}));
  ok("move_device", {{"deviceId", ids[1]}, {"toGroupId", plant["id"]}, {"position", 5}});
  EXPECT_EQ(names_in(1), std::vector<std::string>{"B"});
  EXPECT_EQ(
      error("move_device", {{"deviceId", ids[0]}, {"toGroupId", roof["id"]}, {"position", -1}}),
      "invalid args `position` for command `move_device`: invalid value: integer `-1`, "
      "expected u64");

  const std::string exported =
      ok("export_groups_selection", {{"payload", {{"groupIds", {roof["id"]}}}}});
  const json doc = json::parse(exported);
  ASSERT_EQ(doc["groups"].size(), 1u);
  EXPECT_EQ(doc["groups"][0]["devices"].size(), 2u);
  EXPECT_EQ(exported.find("10.0.0."), std::string::npos);  // addresses travel protected

  ok("delete_device", {{"groupId", roof["id"]}, {"deviceId", ids[0]}});
  ok("delete_group", {{"groupId", plant["id"]}});
  EXPECT_EQ(error("delete_group", {{"groupId", plant["id"]}}), "Group not found");
  EXPECT_EQ(names_in(0), std::vector<std::string>{"C"});

  // Merging the export back adds the deleted unit again and skips the one still saved.
  EXPECT_EQ(ok("import_groups_merge", {{"payload", {{"groups", doc["groups"]}}}}), nullptr);
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"C", "A"}));

  // A restart keeps everything: the file is read and opened again.
  groups.restart();
  ASSERT_TRUE(groups.service().ensure_groups_key());
  const auto data = records::from_text<records::GroupsData>(*groups.store().load_groups_file());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->groups.size(), 1u);
  EXPECT_EQ(data->groups[0].devices.size(), 2u);
}

TEST_F(GroupsThroughBridge, AGroupsFileNoKeyOpensBlocksEveryEditUntilASaveReplacesIt) {
  // Sealed under some other key, with no backup beside it.
  const std::string foreign = "c2VhbGVkIHVuZGVyIGFub3RoZXIga2V5IGVudGlyZWx5IQ==";
  ASSERT_TRUE(testing::write_test_file(groups.file(), foreign));
  const json first = error("get_groups", json::object());
  ASSERT_TRUE(first.is_string()) << first.dump();
  const std::string message = first;
  const auto at = message.find((groups.folder() / "groups.groupsdb.enc.unreadable-").string());
  ASSERT_NE(at, std::string::npos) << message;
  // The page keeps getting the same answer; no edit starts from an empty list.
  groups.clock().advance(std::chrono::seconds(10));
  EXPECT_EQ(error("get_groups", json::object()), message);
  EXPECT_EQ(error("create_group", {{"payload", {{"name", "Roof"}}}}), message);
  EXPECT_FALSE(platform::file_exists(groups.file())) << "a failed edit wrote a groups file";
  const std::string aside = message.substr(at, message.find(". ", at) - at);
  EXPECT_EQ(*platform::read_whole_file(aside), foreign);

  // Saving a whole list replaces it; the set-aside file stays where the message said.
  json data = {{"groups", json::array({{{"id", "g1"},
                                        {"name", "Roof"},
                                        {"devices", json::array()},
                                        {"is_favorite", false}}})}};
  EXPECT_EQ(ok("save_groups", {{"groupsData", data}}), nullptr);
  EXPECT_EQ(json::parse(std::string(ok("get_groups")))["groups"][0]["name"], "Roof");
  EXPECT_EQ(*platform::read_whole_file(aside), foreign);
}

// The groups file damaged in place while the console runs: the groups it saved last come
// back and the next change builds on them. Once another writer has replaced the file, what
// it held is not known: the newest backup comes back and the page is told.
TEST_F(GroupsThroughBridge, AFileDamagedWhileRunningLosesNoChangeTheConsoleKnows) {
  ok("create_group", {{"payload", {{"name", "Roof"}}}});
  groups.clock().advance(std::chrono::seconds(1));
  ok("create_group", {{"payload", {{"name", "Plant"}}}});
  damage_in_place();
  EXPECT_EQ(group_names(), (std::vector<std::string>{"Roof", "Plant"}));
  groups.clock().advance(std::chrono::seconds(1));
  ok("create_group", {{"payload", {{"name", "Yard"}}}});
  EXPECT_EQ(group_names(), (std::vector<std::string>{"Roof", "Plant", "Yard"}));
  EXPECT_TRUE(restore_events().empty());

  ASSERT_TRUE(testing::write_test_file(
      groups.file(), *encrypt_groups_data(groups.service().keys().current(), k_empty_groups_text)));
  damage_in_place();
  groups.clock().advance(std::chrono::seconds(10));
  EXPECT_EQ(group_names(), (std::vector<std::string>{"Roof", "Plant"}));
  const auto told = restore_events();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["backup"], "groups.groupsdb.enc.20250314080002.bak");
  const std::string message = told[0]["message"];
  EXPECT_NE(message.find("may be lost"), std::string::npos) << message;
  EXPECT_EQ(platform::read_whole_file(std::string(told[0]["setAside"]))->substr(0, 64),
            std::string(64, '~'));
}

// The run before this one restored the groups from a backup while no page was open (a load
// at start-up), and was killed before a page opened: this run tells the page when it first
// asks for the groups, once.
class GroupsRestoredInTheRunBefore : public GroupsThroughBridge {
 protected:
  void SetUp() override {
    ASSERT_TRUE(groups.service().ensure_groups_key());
    tell_windows_of_restores(groups.store(), app_.events());
    records::GroupsData data{{records::Group{"g1", "Roof", {}, false}}};
    ASSERT_TRUE(groups.store().save_groups_file(data));
    groups.clock().advance(std::chrono::seconds(1));
    data.groups.push_back(records::Group{"g2", "Plant", {}, false});
    ASSERT_TRUE(groups.store().save_groups_file(data));
    ASSERT_TRUE(testing::write_test_file(groups.file(), "garbage!"));
    groups.clock().advance(std::chrono::seconds(10));
    ASSERT_TRUE(groups.store().load_groups_file());
    groups.restart();
    GroupsThroughBridge::SetUp();
  }
};

TEST_F(GroupsRestoredInTheRunBefore, ThePageIsToldOnceWhenItAsksForTheGroups) {
  EXPECT_EQ(group_names(), std::vector<std::string>{"Roof"});
  const auto told = restore_events();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["backup"], "groups.groupsdb.enc.20250314080001.bak");
  const std::string message = told[0]["message"];
  EXPECT_NE(message.find("may be lost"), std::string::npos) << message;
  EXPECT_EQ(*platform::read_whole_file(std::string(told[0]["setAside"])), "garbage!");
  EXPECT_EQ(group_names(), std::vector<std::string>{"Roof"});
  EXPECT_EQ(restore_events().size(), 1u) << "told again";
}

}  // namespace
}  // namespace corvane::groups
