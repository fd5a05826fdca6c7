// Devices, groups, the groups file, the device, group and user payloads, the sign-in
// answers.

#include <gtest/gtest.h>

#include "records/command_payloads.hpp"
#include "records/devices.hpp"
#include "round_trip.hpp"

namespace corvane::records {
namespace {

using testing::expect_round_trip;
using testing::text_outcome;
using testing::value_outcome;

// Mixes set and absent values at each level: the graph has no first or last value and an empty
// list, while the chart list and widget order are given. A round trip therefore has to keep null,
// empty and filled apart.
MonitoringPreset sample_preset() {
  MonitoringPreset p;
  p.dashboards.push_back({"d1", "Temps", {"Supply", "Return"}, "2x1"});
  p.graphs.push_back({std::nullopt, "Trend", {}, std::nullopt});
  p.psych_charts = std::vector<PsychChartWidgetPreset>{{"p1", "Air", "outdoor", "1x2"}};
  p.widget_order = std::vector<std::string>{"d1", "p1"};
  return p;
}

// Sets all seventeen fields, so a field dropped by the writer or the reader breaks the round trip.
// The password holds a quote and a backslash, which JSON must escape; the nickname is empty, which
// must not come back as null; the role is negative.
Device full_device() {
  Device d{"d1", "AHU 1", "10.0.0.5"};
  d.username = "operator";
  d.password = "p\"w\\";
  d.is_connected = true;
  d.last_seen = "2026-12-15T06:00:00Z";
  d.last_known_name = "AHU";
  d.last_known_nickname = "";
  d.last_validated_role = -1;
  d.last_known_version = "4.2";
  d.last_known_app_id = "app";
  d.monitoring_preset = sample_preset();
  d.temperature_unit = "C";
  d.mdns_hostname = "ahu.local";
  d.serial = "S1";
  d.auth_mode = AuthMode::corvane_auth;
  return d;
}

TEST(DeviceRecord, MinimalDeviceWritesAllSeventeenKeys) {
  auto d = from_text<Device>(R"({"id":"d","name":"","ip_address":"1.2.3.4"})");
  ASSERT_TRUE(d);
  // Absent optional fields are written as null rather than left out, and is_connected as false.
  // The keys come in a fixed order, which is also the order of the elements in the array form.
  EXPECT_EQ(
      to_compact(*d),
      R"({"id":"d","name":"","ip_address":"1.2.3.4","username":null,"password":null,"is_connected":false,)"
      R"("last_seen":null,"last_known_name":null,"last_known_nickname":null,"last_validated_role":null,)"
      R"("last_known_version":null,"last_known_app_id":null,"monitoring_preset":null,"temperature_unit":null,)"
      R"("mdns_hostname":null,"serial":null,"auth_mode":null})");
  // A device may also be an array with its values in key order. Three elements are enough, and the
  // rest take the same defaults as absent keys.
  EXPECT_EQ(from_text<Device>(R"(["d","","1.2.3.4"])").value(), *d);
  // The sixth place is is_connected, so the null before it is the password and has to be given to
  // reach it.
  auto six = from_value<Device>(parse_value(R"(["d","n","i","u",null,true])").value());
  ASSERT_TRUE(six);
  EXPECT_EQ(six->username, "u");
  EXPECT_TRUE(six->is_connected);
  expect_round_trip(full_device());
  expect_round_trip(*d);
}

TEST(DeviceRecord, RefusesWithTheRecordTexts) {
  // Ends in a comma, so each case adds just the one member under test to an otherwise complete
  // device.
  const std::string head = R"({"id":"d","name":"n","ip_address":"i",)";
  // Keys match by exact case, so "Name" is ignored and `name` counts as missing. Of several
  // missing fields the first in key order is named. A whole number written as 2.0 is still refused
  // for an i32, and 2147483648 is one above its largest value. A null is refused for is_connected,
  // although leaving the key out is fine.
  const std::pair<std::string, const char*> cases[] = {
      {"{}", "missing field `id`"},
      {R"({"id":"d","name":"n"})", "missing field `ip_address`"},
      {R"({"id":"d","Name":"n","ip_address":"i"})", "missing field `name`"},
      {head + R"("is_connected":null})", "invalid type: null, expected a boolean"},
      {head + R"("last_validated_role":2.0})", "invalid type: floating point `2.0`, expected i32"},
      {head + R"("last_validated_role":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {head + R"("monitoring_preset":"x"})",
       "invalid type: string \"x\", expected struct MonitoringPreset"},
      {head + R"("monitoring_preset":{"graphs":[]}})", "missing field `dashboards`"},
      {head + R"("auth_mode":"LEGACY"})",
       "unknown variant `LEGACY`, expected `legacy` or `corvane-auth`"},
      {head + R"("auth_mode":{"legacy":1}})", "invalid type: integer `1`, expected unit"},
      {head + R"("auth_mode":{}})", "invalid value: map, expected map with a single key"},
      {head + R"("auth_mode":true})", "invalid type: boolean `true`, expected string or map"},
      {head + R"("username":5})", "invalid type: integer `5`, expected a string"},
      {R"(["d","n"])", "invalid length 2, expected struct Device with 17 elements"},
      {R"(["d","n","i",null,null,false,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 18, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct Device"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(value_outcome<Device>(input), expected);
    // From text the same words, followed by the position (the text reader words the
    // auth-mode shapes it cannot start on, and the over-long array, its own way).
    const std::string text = text_outcome<Device>(input);
    // Inputs the text reader words differently are left out of the comparison here; two of them
    // have their exact texts checked after the loop.
    if (text.find("expected value") == std::string::npos &&
        text.find("trailing") == std::string::npos) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test:
      // the words and the line must agree, and the column is left open.
      EXPECT_EQ(text.rfind(std::string(expected) + " at line 1 column ", 0), 0u) << text;
    }
  }
  // head is 38 characters long and `"auth_mode":{` takes 39 to 51, so column 52 is the closing
  // brace, found where a variant name should begin.
  EXPECT_EQ(text_outcome<Device>(head + R"("auth_mode":{}})"),
            "expected value at line 1 column 52");
  // Column 14 is the closing quote of the second "id": a repeated key is refused as soon as it is
  // read, before its value.
  EXPECT_EQ(text_outcome<Device>(R"({"id":"a","id":"d"})"),
            "duplicate field `id` at line 1 column 14");
  // A null still counts as having given the field, so the second "username", ending at column 64,
  // is a duplicate.
  EXPECT_EQ(text_outcome<Device>(head + R"("username":null,"username":"u"})"),
            "duplicate field `username` at line 1 column 64");
  // A required text given null first fails there, before its repetition is met.
  EXPECT_EQ(text_outcome<Device>(R"({"id":null,"id":"d"})"),
            "invalid type: null, expected a string at line 1 column 10");
  // The text reader takes seventeen elements and expects the array to end; column 85 is where the
  // eighteenth begins. The value reader knows the full length and reports 18 instead.
  EXPECT_EQ(
      text_outcome<Device>(
          R"(["d","n","i",null,null,false,null,null,null,null,null,null,null,null,null,null,null,null])"),
      "trailing characters at line 1 column 85");
  // A variant may be written as a map with its name as the one key, but only with null as the
  // value; the table shows 1 refused there.
  auto legacy = from_value<Device>(parse_value(head + R"("auth_mode":{"legacy":null}})").value());
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->auth_mode, AuthMode::legacy);
  EXPECT_FALSE(uses_corvane_auth(legacy->auth_mode));
  // A device with no auth mode is treated like a legacy one.
  EXPECT_FALSE(uses_corvane_auth(std::nullopt));
}

TEST(GroupRecords, ShapesAndTexts) {
  // "isFavorite" is an unknown key here and is skipped, so the group is read as not favorite.
  // CreateGroupPayload takes the opposite spelling.
  auto g = from_text<Group>(R"({"id":"g","name":"n","devices":[],"isFavorite":true})");
  ASSERT_TRUE(g);
  EXPECT_EQ(to_compact(*g), R"({"id":"g","name":"n","devices":[],"is_favorite":false})");
  // The fourth element may be left out and then counts as false; the first three are required.
  EXPECT_EQ(from_text<Group>(R"(["g","n",[]])").value(), *g);
  EXPECT_TRUE(from_text<Group>(R"(["g","n",[],true])").value().is_favorite);

  const std::pair<const char*, const char*> group_cases[] = {
      {R"({"id":"g","name":"n","devices":[],"is_favorite":null})",
       "invalid type: null, expected a boolean"},
      {R"({"id":"g","name":"n"})", "missing field `devices`"},
      {R"(["g","n"])", "invalid length 2, expected struct Group with 4 elements"},
      {R"(["g","n",[],false,1])", "invalid length 5, expected fewer elements in array"},
      {R"({"id":"g","name":"n","devices":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":"g","name":"n","devices":[5]})",
       "invalid type: integer `5`, expected struct Device"},
  };
  for (const auto& [input, expected] : group_cases)
    EXPECT_EQ(value_outcome<Group>(input), expected) << input;

  // In `[[]]` the outer array is the record and the inner one its list of groups. That is why `[]`
  // lacks its one element, and why an array holding a group directly is refused: the group stands
  // where the list should be.
  const std::pair<const char*, const char*> data_cases[] = {
      {R"({"groups":[],"other":1})", "ok"},
      {R"([[]])", "ok"},
      {R"({})", "missing field `groups`"},
      {R"({"Groups":[]})", "missing field `groups`"},
      {R"({"groups":null})", "invalid type: null, expected a sequence"},
      {R"([])", "invalid length 0, expected struct GroupsData with 1 element"},
      {R"([{"id":"g","name":"n","devices":[]}])", "invalid type: map, expected a sequence"},
      {R"("groups")", "invalid type: string \"groups\", expected struct GroupsData"},
  };
  for (const auto& [input, expected] : data_cases)
    EXPECT_EQ(value_outcome<GroupsData>(input), expected) << input;
  EXPECT_EQ(text_outcome<GroupsData>("{\"groups\":[]}\n"), "ok");
  // White space after the record is accepted, anything else is not. The record ends at column 13,
  // the space is 14, and the second brace is 15.
  EXPECT_EQ(text_outcome<GroupsData>("{\"groups\":[]} {}"),
            "trailing characters at line 1 column 15");
}

TEST(GroupRecords, GroupsFileForm) {
  EXPECT_EQ(to_indented(GroupsData{}), testing::golden("groups_empty.json"));
  // Fixes the form apart from the golden file: two spaces of indent, an empty list on one line,
  // and no newline at the end.
  EXPECT_EQ(to_indented(GroupsData{}), "{\n  \"groups\": []\n}");

  GroupsData data;
  Device mixed{"d2", "Chiller", "10.0.0.6"};
  mixed.auth_mode = AuthMode::legacy;
  data.groups.push_back({"g1", "Plant room", {full_device(), mixed}, true});
  data.groups.push_back({"g2", "Empty", {}, false});
  const std::string file = testing::golden("groups_file.json");
  // Compares exact bytes, so a change in key order, indent or null handling shows here even when
  // the file would still read back equal.
  EXPECT_EQ(to_indented(data), file);
  auto back = from_text<GroupsData>(file);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, data);
  expect_round_trip(data);

  // Units given some keyed and some positional read alike and are written keyed.
  auto read = from_text<GroupsData>(
      R"({"groups":[{"id":"g2","name":"Empty","devices":[["d3","x","1.1.1.1"],{"id":"d4","name":"y","ip_address":"2"}]}]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->groups[0].devices.size(), 2u);
  // The device came in as an array, yet its text starts with keys: the form a device was read in
  // is not kept.
  EXPECT_EQ(to_compact(read->groups[0].devices[0]).rfind(R"({"id":"d3","name":"x",)", 0), 0u);
}

TEST(CommandPayloads, DeviceAndGroupPayloads) {
  // Unlike a device, the array form needs all five elements, with null for an absent login, while
  // the keyed form may leave the last two out. Elements are read in order, so `["g",5]` fails on
  // the 5 before its length matters. "groupId" is ignored and does not stand in for group_id.
  const std::pair<const char*, const char*> add[] = {
      {R"({"group_id":"g","name":"n","ip_address":"i","groupId":"x"})", "ok"},
      {R"({"groupId":"g","name":"n","ip_address":"i"})", "missing field `group_id`"},
      {R"({"group_id":5,"name":"n","ip_address":"i"})",
       "invalid type: integer `5`, expected a string"},
      {R"(["g","n","i",null,null])", "ok"},
      {R"(["g","n","i"])", "invalid length 3, expected struct AddDevicePayload with 5 elements"},
      {R"(["g","n","i",null,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"(["g",5])", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [input, expected] : add)
    EXPECT_EQ(value_outcome<AddDevicePayload>(input), expected) << input;
  auto payload = from_value<AddDevicePayload>(
      parse_value(R"({"group_id":"g","name":"n","ip_address":"i","username":null,"password":"pw"})")
          .value());
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->username, std::nullopt);
  EXPECT_EQ(payload->password, "pw");

  EXPECT_EQ(value_outcome<AddDeviceOtrcPayload>(R"({"group_id":"g","name":"n","ip_address":"i"})"),
            "missing field `code`");
  // The code must be present but may be empty; this reader does not judge its content.
  EXPECT_EQ(
      from_value<AddDeviceOtrcPayload>(parse_value(R"(["g","n","i",""])").value()).value().code,
      "");

  // "isFavorite" is the key read here, so a null under it is a type error instead of being
  // skipped. An empty name is accepted.
  const std::pair<const char*, const char*> create[] = {
      {R"({"name":""})", "ok"},
      {R"({"name":"x","isFavorite":null})", "invalid type: null, expected a boolean"},
      {R"([])", "invalid length 0, expected struct CreateGroupPayload with 2 elements"},
  };
  for (const auto& [input, expected] : create)
    EXPECT_EQ(value_outcome<CreateGroupPayload>(input), expected) << input;
  // "is_favorite", the key a stored group uses, is unknown to this payload and leaves the flag
  // false.
  EXPECT_FALSE(
      from_value<CreateGroupPayload>(parse_value(R"({"name":"x","is_favorite":true})").value())
          ->is_favorite);
  EXPECT_FALSE(from_value<CreateGroupPayload>(parse_value(R"(["x"])").value())->is_favorite);
  EXPECT_TRUE(from_value<CreateGroupPayload>(parse_value(R"(["x",true])").value())->is_favorite);
}

TEST(CommandPayloads, UserAdministrationAndSignIn) {
  // Both values in `{"username":1,"role":2}` have the wrong type, and the error names the 2: the
  // role is checked first although it is written second. Unknown keys such as "email" are skipped,
  // which is also why "firstName" leaves first_name missing.
  const std::pair<const char*, const char*> create[] = {
      {R"({"username":"u","role":"admin","first_name":"","last_name":"l","password":"p","email":"e"})",
       "ok"},
      {R"({"username":"u","role":"admin","firstName":"f","lastName":"l","password":"p"})",
       "missing field `first_name`"},
      {R"({"username":1,"role":2})", "invalid type: integer `2`, expected a string"},
      {R"({"role":null,"username":"u"})", "invalid type: null, expected a string"},
      {R"({"Username":"u","role":"r","first_name":"f","last_name":"l","password":"p"})",
       "missing field `username`"},
      {R"(["u","r","f","l"])",
       "invalid length 4, expected struct CreateUserPayload with 5 elements"},
      {R"(["u","r","f","l","p","x"])", "invalid length 6, expected fewer elements in array"},
      {R"("u")", "invalid type: string \"u\", expected struct CreateUserPayload"},
  };
  for (const auto& [input, expected] : create)
    EXPECT_EQ(value_outcome<CreateUserPayload>(input), expected) << input;

  // Only the user name is required, and new_username does not replace it. The array form needs all
  // seven places, so nulls must fill the unused ones, but a null in the first place is refused. A
  // pin must be text, not a number.
  const std::pair<const char*, const char*> update[] = {
      {R"({"username":"u","pin":null})", "ok"},
      {R"({"new_username":"n","role":"r","password":"p","pin":"1","first_name":"f","last_name":"l"})",
       "missing field `username`"},
      {R"({"username":"u","pin":1234})", "invalid type: integer `1234`, expected a string"},
      {R"(["u",null,null,null,null,null,null])", "ok"},
      {R"([null,null,null,null,null,null,null])", "invalid type: null, expected a string"},
      {R"(["u",null])", "invalid length 2, expected struct UpdateUserPayload with 7 elements"},
  };
  for (const auto& [input, expected] : update)
    EXPECT_EQ(value_outcome<UpdateUserPayload>(input), expected) << input;

  // Without a fourth argument the otrcBypassed key is left out altogether rather than written as
  // false or null.
  EXPECT_EQ(
      to_compact(SignInResult::signed_in("operator", {"admin"}, false)),
      R"({"status":"ok","username":"operator","roles":["admin"],"mustChangePassword":false})");
  EXPECT_EQ(
      to_compact(SignInResult::signed_in("u", {}, true, true)),
      R"({"status":"ok","username":"u","otrcBypassed":true,"roles":[],"mustChangePassword":true})");
  // This answer has no username key, but roles and mustChangePassword are written all the same, as
  // an empty list and false.
  EXPECT_EQ(
      to_compact(SignInResult::second_factor_required("tok")),
      R"({"status":"2fa_required","challengeToken":"tok","roles":[],"mustChangePassword":false})");
  EXPECT_EQ(compact_text(to_value(AuthError{"TRANSPORT", "auth request timed out"})),
            R"({"code":"TRANSPORT","message":"auth request timed out"})");
  expect_round_trip(SignInResult::signed_in("u", {"a", "b"}, true, true));
  expect_round_trip(AuthError{"BAD_REQUEST", "m"});
  // Mixes given, absent and empty fields, since an empty text must not come back as absent.
  expect_round_trip(UpdateUserPayload{"u", "n", std::nullopt, "p", "", std::nullopt, "l"});
}

TEST(ListAnswers, AreOneCompactArray) {
  // An empty list is still an array, not null or an empty text.
  EXPECT_EQ(to_compact(std::vector<AuthError>{}), "[]");
  EXPECT_EQ(to_compact(std::vector<AuthError>{{"A", "a"}, {"B", "b"}}),
            R"([{"code":"A","message":"a"},{"code":"B","message":"b"}])");
}

}  // namespace
}  // namespace corvane::records

namespace corvane::records {
namespace {

TEST(CommandPayloads, PayloadsReadBackFromEveryForm) {
  testing::expect_round_trip(AddDevicePayload{"g", "n", "i", std::nullopt, "p"});
  testing::expect_round_trip(AddDeviceOtrcPayload{"g", "n", "i", "c"});
  // The flag is true on purpose: a writer using "is_favorite" would have its key skipped on
  // reading, and the flag would come back false.
  testing::expect_round_trip(CreateGroupPayload{"n", true});
  testing::expect_round_trip(CreateUserPayload{"u", "admin", "f", "l", "p"});
}

}  // namespace
}  // namespace corvane::records
