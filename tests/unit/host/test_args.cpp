// Reading a call's arguments by the command table: the rejection texts the page sees,
// the reading order, and the records handed to the handler as the dispatcher read them.

#include <initializer_list>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/args.hpp"
#include "records/command_payloads.hpp"
#include "records/devices.hpp"
#include "records/trend_template.hpp"

namespace corvane::host {
namespace {

using nlohmann::json;

Result<Args> read(std::string_view command, json body) {
  const CommandSpec* spec = find_command(command);
  if (spec == nullptr) throw std::logic_error("no such command");
  return read_args(*spec, std::move(body));
}

struct Refusal {
  const char* command;
  json body;
  std::string error;
};

void expect_refusals(std::initializer_list<Refusal> cases) {
  for (const auto& c : cases) {
    auto args = read(c.command, c.body);
    ASSERT_FALSE(args) << c.command << " " << c.body.dump();
    EXPECT_EQ(args.error(), c.error) << c.body.dump();
  }
}

TEST(ReadArgs, RecordArgumentsFailWithTheReadersText) {
  const json device = {{"id", "d1"}, {"name", "AHU"}, {"ip_address", "10.0.0.5"}};
  expect_refusals({
      // A record's missing key is answered as every argument's is, in the bare form; only
      // a value that is there but cannot be read gets the "invalid args" prefix.
      {"create_group", json::object(), "command create_group missing required key payload"},
      {"save_groups",
       {{"GroupsData", {json::array()}}},
       "command save_groups missing required key groupsData"},
      {"connect_device_command",
       {{"device", nullptr}, {"port", 70000}},
       "invalid args `device` for command `connect_device_command`: invalid type: null, expected "
       "struct Device"},
      {"connect_device_command",
       {{"device", device}, {"broker", "b"}, {"port", 70000}},
       "invalid args `port` for command `connect_device_command`: invalid value: integer "
       "`70000`, expected u16"},
      {"save_groups",
       {{"groupsData", json::array()}},
       "invalid args `groupsData` for command `save_groups`: invalid length 0, expected struct "
       "GroupsData with 1 element"},
      {"save_groups",
       {{"groupsData", {json::array(), json::array()}}},
       "invalid args `groupsData` for command `save_groups`: invalid length 2, expected fewer "
       "elements in array"},
      {"save_monitoring_preset",
       {{"preset", nullptr}},
       "command save_monitoring_preset missing required key deviceId"},
      {"save_monitoring_preset",
       {{"deviceId", "d1"}, {"preset", nullptr}},
       "invalid args `preset` for command `save_monitoring_preset`: invalid type: null, expected "
       "struct MonitoringPreset"},
      {"export_trend_templates_batch",
       {{"templates", json::object()}},
       "invalid args `templates` for command `export_trend_templates_batch`: invalid type: map, "
       "expected a sequence"},
      {"import_devices_into_group",
       {{"payload", "x"}},
       "invalid args `payload` for command `import_devices_into_group`: invalid type: string "
       "\"x\", expected struct ImportDevicesPayload"},
      {"create_group",
       {{"payload", {{"isFavorite", true}}}},
       "invalid args `payload` for command `create_group`: missing field `name`"},
      {"save_groups", json::binary({1, 2}),
       "command save_groups expected a value for key groupsData but the IPC call used a bytes "
       "payload"},
  });
}

// A refused password, code or token is never echoed back: the text names its kind only.
TEST(ReadArgs, SecretArgumentsAreRefusedWithoutTheirValue) {
  const json user = {{"username", "nia"},
                     {"role", "admin"},
                     {"first_name", "N"},
                     {"last_name", "D"},
                     {"password", 271828}};
  expect_refusals({
      {"corvane_auth_sign_in",
       {{"ip", "127.0.0.1"}, {"username", "tech"}, {"password", 314159}},
       "invalid args `password` for command `corvane_auth_sign_in`: invalid type: integer, "
       "expected a string"},
      {"corvane_auth_change_pin",
       {{"ip", "127.0.0.1"}, {"currentPin", 1234.5}, {"newPin", "1"}},
       "invalid args `currentPin` for command `corvane_auth_change_pin`: invalid type: floating "
       "point, expected a string"},
      {"corvane_auth_create_user",
       {{"ip", "127.0.0.1"}, {"payload", user}},
       "invalid args `payload` for command `corvane_auth_create_user`: invalid type: integer, "
       "expected a string"},
      {"corvane_auth_update_user",
       {{"ip", "127.0.0.1"}, {"payload", "pin \"9876\""}},
       "invalid args `payload` for command `corvane_auth_update_user`: invalid type: string, "
       "expected struct UpdateUserPayload"},
      // A long value, escapes and all, is cut as a short one is.
      {"corvane_auth_update_user",
       {{"ip", "127.0.0.1"}, {"payload", std::string(200'000, 'x') + "\"\\" + "y"}},
       "invalid args `payload` for command `corvane_auth_update_user`: invalid type: string, "
       "expected struct UpdateUserPayload"},
      // Arguments that are not secret keep the reader's whole text.
      {"corvane_auth_sign_in",
       {{"ip", 7}},
       "invalid args `ip` for command `corvane_auth_sign_in`: invalid type: integer `7`, "
       "expected a string"},
  });
}

TEST(ReadArgs, HandsOverTheRecordItRead) {
  auto args = read("create_group",
                   {{"payload", {{"name", "Roof"}, {"isFavorite", true}}}, {"unrelated", 1}});
  ASSERT_TRUE(args) << args.error();
  const auto& payload = args->record<records::CreateGroupPayload>("payload");
  EXPECT_EQ(payload.name, "Roof");
  EXPECT_TRUE(payload.is_favorite);
  // The page's JSON stays readable beside the record.
  EXPECT_EQ(args->value("payload")["name"], "Roof");

  // Lists of records, and the positional form, arrive as the record type.
  auto batch =
      read("export_trend_templates_batch",
           {{"templates", {{"t", "n", nullptr, "m", json::array(), json::array(), 0, 0, false}}}});
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(batch->record<std::vector<records::TrendTemplate>>("templates").at(0).id, "t");

  // A large record can be moved out once read.
  auto saved = read("save_groups", {{"groupsData", {{"groups", json::array()}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->take_record<records::GroupsData>("groupsData").groups.empty());
}

TEST(ReadArgs, AskingOutsideTheTableIsAProgrammerError) {
  auto args = read("create_group", {{"payload", {{"name", "Roof"}}}});
  ASSERT_TRUE(args);
  EXPECT_THROW((void)args->record<records::Device>("payload"), std::logic_error);
  EXPECT_THROW((void)args->text("payload"), std::logic_error);
  EXPECT_THROW((void)args->record<records::CreateGroupPayload>("name"), std::logic_error);
}

}  // namespace
}  // namespace corvane::host
