// The group, device, export, import and USB-unit commands on a real sealed groups file.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "golden.hpp"
#include "groups/accessors.hpp"
#include "groups/commands.hpp"
#include "groups/device_registry.hpp"
#include "groups/envelope.hpp"
#include "platform/atomic_file.hpp"
#include "platform/whole_file.hpp"
#include "records/record.hpp"
#include "service_fixture.hpp"
#include "sessions/login_record.hpp"

namespace corvane::groups {
namespace {

using platform::file_exists;
using platform::read_whole_file;

using namespace corvane::groups::testing;
namespace fs = std::filesystem;
using nlohmann::json;

// One random export key for the whole process. Two fixtures built with these items can therefore
// read each other's protected addresses, which the export test needs for its second installation.
const std::shared_ptr<SecuredItems>& export_items() {
  static const auto items = make_items({{SecuredItemKind::export_ip_key, key_text(random_key())}});
  return items;
}

// Returns a copy of what the store loads now, so editing it changes nothing until it is passed to
// `save_groups_file`. It has no branch for a failed load and suits tests whose file must be
// readable.
records::GroupsData groups_of(GroupsService& s) {
  return *records::from_text<records::GroupsData>(*s.store().load_groups_file());
}

std::vector<std::string> device_names(const records::Group& g) {
  std::vector<std::string> out;
  for (const auto& d : g.devices) out.push_back(d.name);
  return out;
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key comes first because the save below seals the file with it.
    ASSERT_TRUE(fx.service().ensure_groups_key());
    ASSERT_TRUE(fx.store().save_groups_file(
        *records::from_text<records::GroupsData>(golden("groups.json"))));
  }
  ServiceFixture fx{export_items()};
};

TEST_F(Commands, CreateRenameAndDeleteGroups) {
  auto& s = fx.service();
  // Names are compared exactly: "Roof" is taken, while "roof" on the next line is accepted as a
  // different group.
  EXPECT_EQ(create_group(s, {"Roof", false}).error(), "A group with this name already exists.");
  auto created = create_group(s, {"roof", true});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ((*created)["devices"], json::array());
  EXPECT_EQ((*created)["is_favorite"], true);
  const std::string id = (*created)["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(groups_of(s).groups.back().name, "roof");

  EXPECT_EQ(update_group(s, id, "Basement", false).error(),
            "A group with this name already exists.");
  // The name is checked before the id: an unknown group with a taken name reports the name, and
  // only a free name gets as far as "Group not found".
  EXPECT_EQ(update_group(s, "nope", "Basement", false).error(),
            "A group with this name already exists.");
  EXPECT_EQ(update_group(s, "nope", "Free", false).error(), "Group not found");
  ASSERT_TRUE(update_group(s, id, "Attic", false));
  EXPECT_EQ(groups_of(s).groups.back().name, "Attic");

  // "Roof" shares 10.0.0.5 with "Basement": only 10.0.0.6 is torn down.
  std::vector<std::string> forgotten;
  std::vector<std::string> torn_down;
  s.live().forget_device = [&](const std::string& d) { forgotten.push_back(d); };
  s.live().teardown_broker = [&](const std::string& a, const std::string&) {
    torn_down.push_back(a);
  };
  std::vector<std::string> exited;
  s.live().connection_task_exiting = [&](const std::string& a) { exited.push_back(a); };
  ASSERT_TRUE(delete_group(s, "grp-roof"));
  // Forgetting goes by device id and teardown by address, so both devices are forgotten although
  // only one address loses its last user.
  EXPECT_EQ(forgotten, (std::vector<std::string>{"dev-a", "dev-b"}));
  EXPECT_EQ(torn_down, std::vector<std::string>{"10.0.0.6"});
  EXPECT_EQ(exited, torn_down);  // the broker leaves the connection-task registry too
  EXPECT_EQ(delete_group(s, "grp-roof").error(), "Group not found");
  // Three golden groups plus the created one, less "Roof".
  EXPECT_EQ(groups_of(s).groups.size(), 3u);
  EXPECT_EQ(json::parse(std::string(*get_groups(s)))["groups"].size(), 3u);
}

// One move inside a group that starts as A, B, C. `position` counts places in that list before the
// device is taken out; an empty one stands for a call that names no place.
struct MoveCase {
  std::string device;
  std::optional<std::uint64_t> position;
  std::vector<std::string> expected;
};

class MoveWithinGroup : public Commands, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveWithinGroup, LandsBeforeTheDeviceThatStoodAtPosition) {
  auto& s = fx.service();
  auto data = groups_of(s);
  auto& g = data.groups[2];
  for (const char* n : {"A", "B", "C"}) {
    // The ids and addresses are distinct, so no duplicate check can interfere and the order alone
    // decides the result.
    records::Device d;
    d.id = std::string("id-") + n;
    d.name = n;
    d.ip_address = std::string("10.1.1.") + (n[0] == 'A' ? "1" : n[0] == 'B' ? "2" : "3");
    g.devices.push_back(d);
  }
  ASSERT_TRUE(s.store().save_groups_file(data));
  ASSERT_TRUE(move_device(s, "id-" + GetParam().device, "grp-empty", GetParam().position));
  EXPECT_EQ(device_names(groups_of(s).groups[2]), GetParam().expected);
}

// For A, position 3 is the end of the old list; with A taken out that becomes index 2, giving B,
// C, A. Position 0 is A's own place and changes nothing. Without a position both A and C end up
// where position 2 would put them: A just before C, and C where it already was.
INSTANTIATE_TEST_SUITE_P(Groups, MoveWithinGroup,
                         ::testing::Values(MoveCase{"A", std::nullopt, {"B", "A", "C"}},
                                           MoveCase{"A", 3, {"B", "C", "A"}},
                                           MoveCase{"A", 0, {"A", "B", "C"}},
                                           MoveCase{"C", std::nullopt, {"A", "B", "C"}},
                                           MoveCase{"C", 0, {"C", "A", "B"}}));

TEST_F(Commands, MoveAcrossGroupsChecksTrimmedAddresses) {
  auto& s = fx.service();
  auto data = groups_of(s);
  data.groups[2].devices.push_back({});
  data.groups[2].devices.back().id = "spaced";
  // The same address as `dev-b` once the space and the tab are trimmed, so moving `dev-b` into
  // this group has to be refused.
  data.groups[2].devices.back().ip_address = " 10.0.0.6\t";
  ASSERT_TRUE(s.store().save_groups_file(data));
  EXPECT_EQ(move_device(s, "dev-b", "grp-empty", 0).error(),
            "A device with this IP already exists in the target group");
  EXPECT_EQ(move_device(s, "dev-a", "missing", 0).error(), "Target group not found");
  EXPECT_EQ(move_device(s, "ghost", "grp-empty", 0).error(), "Device not found");
  ASSERT_TRUE(move_device(s, "dev-a", "grp-empty", 99));  // beyond the end: last
  EXPECT_EQ(move_device(s, "dev-c", "grp-empty", 0).error(),
            "A device with this IP already exists in the target group");
  auto late = add_device(s, {"grp-basement", "Late", "10.4.4.4", std::nullopt, std::nullopt});
  ASSERT_TRUE(late);
  ASSERT_TRUE(move_device(s, std::string((*late)["id"]), "grp-empty", 0));
  const auto after = groups_of(s);
  // "Late" went in at 0, the unnamed device with the spaced address follows, and `dev-a` ("AHU 1")
  // stays last. The basement keeps only its chiller, whose name still has its outer spaces:
  // addresses are trimmed for comparison, names are left as saved.
  EXPECT_EQ(device_names(after.groups[2]), (std::vector<std::string>{"Late", "", "AHU 1"}));
  EXPECT_EQ(device_names(after.groups[1]), std::vector<std::string>{"  Chiller  "});
}

TEST_F(Commands, DeviceRecordEdits) {
  auto& s = fx.service();
  auto added = add_device(s, {"grp-empty", "New", "10.9.9.9", std::nullopt, std::nullopt});
  ASSERT_TRUE(added) << added.error();
  // A new device's name is also stored as its last known name, and a missing user name comes back
  // as null.
  EXPECT_EQ((*added)["last_known_name"], "New");
  EXPECT_TRUE((*added)["username"].is_null());
  EXPECT_EQ(add_device(s, {"nope", "x", "1.2.3.4", {}, {}}).error(), "Group not found");
  ASSERT_TRUE(clear_device_name(s, "dev-a"));
  const auto* a = &groups_of(s).groups[0].devices[0];
  EXPECT_EQ(transfer_monitoring_preset(s, "dev-a", "dev-c").error(),
            "Source device has no monitoring preset to transfer");
  ASSERT_TRUE(update_device_role(s, "dev-c", 7));
  const auto after = groups_of(s);
  // Clearing the name also drops the last known name, so the old name does not survive there. The
  // password of the same record must stay.
  EXPECT_EQ(after.groups[0].devices[0].name, "");
  EXPECT_FALSE(after.groups[0].devices[0].last_known_name);
  EXPECT_EQ(after.groups[0].devices[0].password, "secret-pw");
  EXPECT_EQ(after.groups[1].devices[0].last_validated_role, 7);
  (void)a;
  std::vector<std::string> torn_down;
  s.live().teardown_broker = [&](const std::string& addr, const std::string&) {
    torn_down.push_back(addr);
  };
  // The device is looked up inside the named group only: `dev-c` exists, but in `grp-basement`, so
  // this is an error and nothing is removed.
  EXPECT_EQ(delete_device(s, "grp-roof", "dev-c").error(), "Device not found");
  ASSERT_TRUE(delete_device(s, "grp-roof", "dev-a"));  // 10.0.0.5 still used by dev-c
  ASSERT_TRUE(delete_device(s, "grp-basement", "dev-c"));
  // One teardown for two deletions: the address is released when `dev-c`, its last user, goes.
  EXPECT_EQ(torn_down, std::vector<std::string>{"10.0.0.5"});
}

// The saved devices by id follow every change of the groups file, each seen at the first
// lookup after it: a save, a deleted device, an import, a file replaced from outside, and
// a restore from the newest backup.
TEST_F(Commands, TheDeviceRegistryFollowsEveryChangeOfTheGroups) {
  auto& s = fx.service();
  ASSERT_TRUE(s.ensure_export_ip_key());
  // Taken once and used through all the cases, so the test also shows that a reference held by a
  // caller follows the changes and need not be fetched again.
  const DeviceRegistry& registry = s.devices();
  std::string imported;  // the id the import gave its device
  struct Case {
    const char* what;
    std::function<void()> change;
    // id ("imported": the imported device's) -> its address, or none when not saved
    std::vector<std::pair<std::string, std::optional<std::string>>> expected;
  };
  const Case cases[] = {
      {"as saved", [] {}, {{"dev-a", "10.0.0.5"}, {"dev-b", "10.0.0.6"}, {"dev-c", "10.0.0.5"}}},
      {"a device saved at another address",
       [&] {
         auto data = groups_of(s);
         data.groups[0].devices[0].ip_address = "10.0.0.9";
         ASSERT_TRUE(s.store().save_groups_file(data));
       },
       {{"dev-a", "10.0.0.9"}, {"dev-c", "10.0.0.5"}}},
      {"a device deleted",
       [&] { ASSERT_TRUE(delete_device(s, "grp-roof", "dev-b")); },
       {{"dev-b", std::nullopt}, {"dev-a", "10.0.0.9"}}},
      {"an import",
       [&] {
         records::ImportDevicesPayload into{
             "grp-empty",
             {{std::nullopt, "Imported", *s.export_key().encrypt_export_ip("10.3.3.3"),
               std::nullopt}},
             std::nullopt};
         ASSERT_TRUE(import_devices_into_group(s, into));
         // The import picks the new device's id, so it is read back from the file here and stands
         // in for "imported" in the later expectations.
         imported = groups_of(s).groups.at(2).devices.at(0).id;
       },
       {{"imported", "10.3.3.3"}, {"dev-b", std::nullopt}}},
      {"a file replaced from outside",
       [&] {
         auto data = groups_of(s);
         data.groups[1].devices[0].ip_address = "10.0.0.7";
         data.groups[2].devices.clear();
         // Sealed with the service's current key but written past the store, so the store can open
         // the file yet has had no part in the change and must notice it by reading again.
         const auto sealed = encrypt_groups_data(s.keys().current(), records::to_indented(data));
         ASSERT_TRUE(sealed);
         ASSERT_TRUE(write_test_file(fx.file(), *sealed));
       },
       {{"dev-c", "10.0.0.7"}, {"imported", std::nullopt}, {"dev-a", "10.0.0.9"}}},
      // The newest backup is the file the import's save replaced: what replaced the file
      // from outside left no backup.
      {"a restore from the newest backup",
       [&] {
         const fs::path damaged = fx.folder() / "damaged";
         std::ofstream(damaged) << "not a groups file";
         fs::rename(damaged, fx.file());
       },
       {{"dev-c", "10.0.0.5"}, {"imported", std::nullopt}, {"dev-a", "10.0.0.9"}}},
  };
  for (const Case& c : cases) {
    // An ASSERT that fails inside `change` leaves only that lambda; the loop goes on and the
    // lookups below still run.
    c.change();
    // Past the store's 5 s of trust in the file it read, and into another second of the
    // backups' names.
    fx.clock().advance(std::chrono::seconds(10));
    for (const auto& [id, address] : c.expected) {
      // Resolved after the change has run, as `imported` is empty until the import case fills it.
      const std::string key = id == "imported" ? imported : id;
      const auto device = registry.find(key);
      EXPECT_EQ(device ? std::optional(device->ip_address) : std::nullopt, address)
          << c.what << ": " << id;
    }
  }
}

TEST_F(Commands, ExportDocumentMatchesGoldenAndImportsElsewhere) {
  auto& s = fx.service();
  // The USB unit and its group never leave in a selection export.
  auto data = groups_of(s);
  // Two separate exclusions are set up: a group with the USB group's name, and a unit at the USB
  // address inside an ordinary group. That ordinary group must still be exported, without the
  // unit.
  data.groups.push_back({"grp-otg", "__otg_devices__", {}, false});
  data.groups[2].devices.push_back({});
  data.groups[2].devices.back().id = "usb";
  data.groups[2].devices.back().name = "USB unit";
  data.groups[2].devices.back().ip_address = "192.168.7.2";
  ASSERT_TRUE(s.store().save_groups_file(data));
  // An empty selection exports all groups other than the USB one.
  auto exported = export_groups_selection(s, {});
  ASSERT_TRUE(exported) << exported.error();
  // The document's text with its moment and protected addresses replaced by placeholders.
  std::string text = *exported;
  const auto doc = json::parse(text);
  const std::string moment = doc["exported_at"];
  EXPECT_TRUE(moment.ends_with("+00:00"));
  auto replace_all = [&](const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contained `from` could
    // not loop forever.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace_all(moment, "<moment>");
  std::vector<std::string> plain;
  for (const auto& g : doc["groups"]) {
    for (const auto& d : g["devices"]) {
      const std::string p = d["ip_address"];
      // Decrypted before the placeholder goes in. The protected text depends on a random key and
      // cannot be in the golden file, so the addresses are checked here and the rest of the
      // document below.
      plain.push_back(*s.export_key().decrypt_export_ip(p));
      replace_all(p, "<protected>");
    }
  }
  EXPECT_EQ(plain, (std::vector<std::string>{"10.0.0.5", "10.0.0.6", "10.0.0.5"}));
  EXPECT_EQ(text, golden("export_all.json"));

  // Another installation with the same export key merges it in.
  ServiceFixture other(export_items());
  ASSERT_TRUE(other.service().ensure_groups_key());
  // A group named "Roof" already exists at the receiver, under another id. The merge matches by
  // name and fills this group instead of adding a second one.
  ASSERT_TRUE(create_group(other.service(), {"Roof", false}));
  auto payload = records::from_text<records::ImportGroupsMergePayload>(
      json{{"groups", json::parse(std::string(*exported))["groups"]}}.dump());
  ASSERT_TRUE(payload) << payload.error().text();
  ASSERT_TRUE(import_groups_merge(other.service(), *payload));
  const auto merged = groups_of(other.service());
  ASSERT_EQ(merged.groups.size(), 3u);  // Roof (kept), Basement, Empty
  EXPECT_EQ(device_names(merged.groups[0]), (std::vector<std::string>{"AHU 1", "Untitled 1"}));
  EXPECT_TRUE(merged.groups[1].devices.empty());  // 10.0.0.5 was already saved
  EXPECT_EQ(merged.groups[0].devices[0].ip_address, "10.0.0.5");
  EXPECT_FALSE(merged.groups[0].devices[0].password);
}

TEST_F(Commands, RefusedImportsChangeNothing) {
  auto& s = fx.service();
  ASSERT_TRUE(s.ensure_export_ip_key());
  // The sealed bytes are kept and compared after all the refusals, so a partial import that
  // reached the file would show.
  const auto before = *read_whole_file(fx.file());
  auto entry = [&](const std::string& name, const std::string& protected_ip) {
    return records::ExportedDevice{"x-" + name, name, protected_ip, std::nullopt};
  };
  // The first device is good and the second is not. One unreadable address refuses the whole
  // merge, so neither the group "New" nor the good device may be saved.
  records::ImportGroupsMergePayload bad_cipher{
      {{"g",
        "New",
        false,
        {entry("ok", *s.export_key().encrypt_export_ip("10.2.2.2")), entry("bad", "AAAA")}}},
      std::nullopt};
  EXPECT_TRUE(import_groups_merge(s, bad_cipher)
                  .error()
                  .starts_with("Import failed: IP decryption failed for device 'bad'. "));
  // This address decrypts well, but what comes out is a host name; the plain text is checked
  // separately and has its own message.
  records::ImportGroupsMergePayload not_ipv4{
      {{"g", "New", false, {entry("host", *s.export_key().encrypt_export_ip("unit.local"))}}},
      std::nullopt};
  EXPECT_EQ(import_groups_merge(s, not_ipv4).error(),
            "Import failed: the address of device 'host' is not an IPv4 address.");
  records::ImportDevicesPayload into{
      "grp-empty", {{std::nullopt, "bad", "AAAA", std::nullopt}}, std::nullopt};
  EXPECT_EQ(import_devices_into_group(s, into).error(),
            "Failed to import device(s): IP address decryption failed. Ensure the export file is "
            "from the same application version.");
  // The payload still carries the unreadable address, so this answer shows that the target group
  // is looked up before anything is decrypted.
  into.target_group_id = "missing";
  EXPECT_EQ(import_devices_into_group(s, into).error(), "Target group not found");
  EXPECT_EQ(*read_whole_file(fx.file()), before);
  // The name alone has the full permitted length, so the JSON around it takes the payload over the
  // limit.
  const json huge = {{"groups", json::array({{{"name", std::string(k_max_import_bytes, 'x')}}})}};
  EXPECT_TRUE(import_payload_too_large(huge));
  EXPECT_FALSE(import_payload_too_large(json{{"groups", json::array()}}));
}

TEST_F(Commands, MergeTakesPlainAddressesOfAHandWrittenList) {
  // A list of units written by hand has no protected addresses: plain IPv4 ones go in as
  // they are, with the same skips as protected ones; anything else is still refused.
  auto& s = fx.service();
  ASSERT_TRUE(s.ensure_export_ip_key());
  auto entry = [](const std::string& id, const std::string& ip) {
    return records::ExportedDevice{id, "Unit " + id, ip, std::nullopt};
  };
  // Five entries, of which two are saved: "saved" has the address of `dev-a` and `dev-c`, "usb"
  // has the USB address, and "again" repeats "p1" from this same list. Skipped entries do not fail
  // the merge.
  records::ImportGroupsMergePayload list{
      {{"g",
        "Imported",
        false,
        {entry("p1", "10.30.0.1"), entry("p2", *s.export_key().encrypt_export_ip("10.30.0.2")),
         entry("saved", "10.0.0.5"), entry("usb", "192.168.7.2"), entry("again", "10.30.0.1")}}},
      std::nullopt};
  ASSERT_TRUE(import_groups_merge(s, list));
  const auto merged = groups_of(s);
  const auto& imported = merged.groups.back();
  EXPECT_EQ(imported.name, "Imported");
  std::vector<std::string> addresses;
  for (const auto& d : imported.devices) addresses.push_back(d.ip_address);
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.30.0.1", "10.30.0.2"}));

  const auto before = *read_whole_file(fx.file());
  // A trailing space, three numbers instead of four, and a host name. None counts as a plain IPv4
  // address, so each is treated as protected text and the message speaks of decryption.
  for (const std::string bad : {"10.30.0.9 ", "10.30.0", "unit.local"}) {
    records::ImportGroupsMergePayload refused{{{"g", "Other", false, {entry("b", bad)}}},
                                              std::nullopt};
    auto answer = import_groups_merge(s, refused);
    ASSERT_FALSE(answer) << bad;
    EXPECT_TRUE(
        answer.error().starts_with("Import failed: IP decryption failed for device 'Unit b'. "))
        << bad;
  }
  EXPECT_EQ(*read_whole_file(fx.file()), before);
}

TEST_F(Commands, UsbUnitMovesIntoItsGroup) {
  auto& s = fx.service();
  // With no unit at the cable's address there is nothing to move, and the answer is an empty list
  // rather than an error.
  EXPECT_EQ(*check_and_migrate_otg_devices(s, "192.168.7.2"), json::array());
  auto data = groups_of(s);
  data.groups[1].devices[0].ip_address = "192.168.7.2";
  data.groups[2].devices.push_back({});
  data.groups[2].devices.back().id = "spaced";
  // The leading space matters: this migration compares addresses exactly, unlike the duplicate
  // check of a move, which trims them.
  data.groups[2].devices.back().ip_address = " 192.168.7.2";
  ASSERT_TRUE(s.store().save_groups_file(data));
  const auto moved = *check_and_migrate_otg_devices(s, "192.168.7.2");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["former_group_name"], "Basement");
  EXPECT_EQ(moved[0]["device_id"], "dev-c");
  const auto after = groups_of(s);
  // The golden file has no USB group, so the migration adds one at the end and the indexes of the
  // other groups stay valid.
  EXPECT_EQ(after.groups.back().name, "__otg_devices__");
  EXPECT_FALSE(after.groups.back().is_favorite);
  EXPECT_EQ(after.groups.back().devices.size(), 1u);
  EXPECT_EQ(after.groups[2].devices.size(), 1u);  // the spaced address stays
}

TEST_F(Commands, UsbUnitTakesTheAddressOfTheSetting) {
  // Another address for the cable: the USB group's unit takes it, and a unit saved at
  // that address elsewhere stays where it is, as a network unit.
  auto& s = fx.service();
  auto data = groups_of(s);
  data.groups.push_back({"grp-otg", "__otg_devices__", {}, false});
  data.groups.back().devices.push_back({});
  data.groups.back().devices.back().id = "usb";
  data.groups.back().devices.back().ip_address = "192.168.7.2";
  data.groups[1].devices[0].ip_address = "127.0.0.7";
  ASSERT_TRUE(s.store().save_groups_file(data));
  EXPECT_EQ(*check_and_migrate_otg_devices(s, "127.0.0.7"), json::array());
  const auto after = groups_of(s);
  ASSERT_EQ(after.groups.back().devices.size(), 1u);
  EXPECT_EQ(after.groups.back().devices[0].ip_address, "127.0.0.7");
  EXPECT_EQ(after.groups[1].devices[0].ip_address, "127.0.0.7");
}

TEST_F(Commands, AccessorsWriteOnlyWhatChanged) {
  auto& s = fx.service();
  // Reads the file's bytes at the moment of the call; each comparison sets them against an earlier
  // reading.
  const auto unchanged = [&] { return *read_whole_file(fx.file()); };
  const std::string before = unchanged();
  // dev-a is disconnected and its last known name is its name: nothing to write.
  DeviceMetadataUpdate down;
  down.connected = false;
  ASSERT_TRUE(update_device_metadata(s, "dev-a", down));
  EXPECT_EQ(unchanged(), before);
  // A setter given the value the record already has must leave the file alone, just like the
  // metadata update above.
  ASSERT_TRUE(set_device_auth_mode(s, "dev-a", records::AuthMode::corvane_auth));
  EXPECT_EQ(unchanged(), before);
  // dev-b has no last known name yet: the first report writes it.
  ASSERT_TRUE(update_device_metadata(s, "dev-b", down));
  EXPECT_NE(unchanged(), before);
  DeviceMetadataUpdate up;
  up.connected = true;
  up.stamp_last_seen = true;
  up.version = "3.0";
  EXPECT_EQ(update_device_metadata(s, "ghost", up).error(), "Device not found");
  ASSERT_TRUE(update_device_metadata(s, "dev-c", up));
  ASSERT_TRUE(set_device_monitoring_preset(s, "dev-c", records::MonitoringPreset{}));
  // The same connect reported again changes nothing: no write, not even a new stamp.
  const std::string connected_once = unchanged();
  ASSERT_TRUE(update_device_metadata(s, "dev-c", up));
  EXPECT_EQ(unchanged(), connected_once);
  const auto after = groups_of(s);
  const auto& c = after.groups[1].devices[0];
  EXPECT_TRUE(c.is_connected);
  EXPECT_TRUE(c.last_seen->ends_with("+00:00"));
  EXPECT_EQ(c.last_known_version, "3.0");
  EXPECT_TRUE(c.monitoring_preset.has_value());
  EXPECT_EQ(get_device_auth_mode(s, "dev-c"), records::AuthMode::legacy);
  EXPECT_EQ(set_device_monitoring_preset(s, "ghost", {}).error(), "Device not found");
  // Each filter drops one device: the address rules out `dev-b` and the predicate rules out
  // `dev-c`, which leaves `dev-a`.
  const auto connectable = connectable_devices(
      after, "10.0.0.6", [](const records::Device& d) { return d.id != "dev-c"; });
  ASSERT_EQ(connectable.size(), 1u);
  EXPECT_EQ(connectable[0].id, "dev-a");
}

TEST(LoginRole, FindsTheUserWithoutRegardToCase) {
  using sessions::login_role_from_json;
  const json logins = json::parse(R"({"Admin": {"role": 4}, "admin": {"role": 2},
      "tech": {"role": 3.0}, "big": {"role": 4294967297}, "huge": {"role": 18446744073709551615}})");
  EXPECT_EQ(login_role_from_json("ADMIN", logins), 4);  // "Admin" sorts before "admin"
  // A role written as 3.0 is a floating-point number in JSON and is not accepted, even though its
  // value is whole.
  EXPECT_EQ(login_role_from_json("tech", logins), std::nullopt);
  // 4294967297 is 2^32 + 1, so cutting it to 32 bits leaves 1.
  EXPECT_EQ(login_role_from_json("big", logins), 1);  // the low 32 bits
  // 2^64 - 1 does not fit a signed 64-bit integer, so it gives no role instead of being cut down
  // like the value above.
  EXPECT_EQ(login_role_from_json("huge", logins), std::nullopt);
  EXPECT_EQ(login_role_from_json("nobody", logins), std::nullopt);
  EXPECT_EQ(login_role_from_json("admin", json::array()), std::nullopt);
}

}  // namespace
}  // namespace corvane::groups
