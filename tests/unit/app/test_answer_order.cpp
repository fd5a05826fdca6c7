// Record answers reach the page with their keys in the records' declared order, through
// the loopback bridge, for every record answer of the commands landed so far.

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell_commands.hpp"
#include "bridge_fixture.hpp"
#include "groups/register_commands.hpp"
#include "support/temp_dir.hpp"
#include "unit/groups/service_fixture.hpp"

namespace corvane::testing {
namespace {

using ordered = nlohmann::ordered_json;

// An ordered_json object yields its keys in the order they were parsed. A plain json would hand
// them back sorted and hide a wrong order.
std::vector<std::string> keys_of(const ordered& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class AnswerOrder : public BridgeFixture {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (data_.path() / "data").c_str(), 1);
    ASSERT_TRUE(groups_.service().ensure_groups_key());
    app_.state().manage(groups_.shared());
    groups::register_groups_commands(dispatcher_);
    start();
    app::register_shell_commands(app_, dispatcher_);
    ASSERT_EQ(client_.open(port(), "main", token()), 101);
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // The answer's value as it came over the socket, keys in wire order.
  ordered value_of(const std::string& command, json args) {
    // This reply is a plain json with its keys sorted, so it serves for the success check alone.
    // The value is parsed again from the raw text to keep the wire order.
    const json reply = client_.call(command, std::move(args));
    EXPECT_EQ(reply["ok"], true) << command << ": " << reply.dump();
    return ordered::parse(client_.last_text)["value"];
  }

  TempDir data_;
  groups::testing::ServiceFixture groups_{
      groups::testing::make_items({{groups::SecuredItemKind::export_ip_key,
                                    groups::testing::key_text(groups::testing::random_key())}})};
  BridgeClient client_;
};

TEST_F(AnswerOrder, RecordAnswersKeepTheirDeclaredKeyOrder) {
  using Keys = std::vector<std::string>;
  const Keys device_keys = {"id",
                            "name",
                            "ip_address",
                            "username",
                            "password",
                            "is_connected",
                            "last_seen",
                            "last_known_name",
                            "last_known_nickname",
                            "last_validated_role",
                            "last_known_version",
                            "last_known_app_id",
                            "monitoring_preset",
                            "temperature_unit",
                            "mdns_hostname",
                            "serial",
                            "auth_mode"};

  // The device below is added to this group, so the id has to come from the answer.
  const ordered group = value_of("create_group", {{"payload", {{"name", "Roof"}}}});
  const ordered device = value_of(
      "add_device",
      {{"payload",
        {{"group_id", group["id"]}, {"name", "USB unit"}, {"ip_address", "192.168.7.2"}}}});
  const ordered migrated = value_of("check_and_migrate_otg_devices", json::object());
  // Asserted, not expected: migrated[0] is read below, and indexing a const array past its end is
  // undefined. The same holds for popouts.
  ASSERT_EQ(migrated.size(), 1u);

  // The arguments are a plain json, so the layout goes out with its keys sorted, whatever order is
  // written here. The size leaves as height, width and is expected back as width, height, so a
  // layout merely echoed as it was sent would fail.
  value_of("save_widget_layout", {{"layout",
                                   {{"widgets",
                                     {{{"config", {{"device_id", "d1"}}},
                                       {"size", {{"height", 1}, {"width", 2}}},
                                       {"position", {{"y", 0}, {"x", 0}}},
                                       {"title", "Supply"},
                                       {"widget_type", "graph"},
                                       {"id", "w1"}}}},
                                    {"name", "Main"},
                                    {"id", "floor-2"}}}});
  const ordered layout = value_of("load_widget_layout", {{"layoutId", "floor-2"}});

  // The owner is registered with deviceId and listed with device_id, second after owner. Sorted
  // keys would put device_id first, so this record also tells declared order from sorted order.
  value_of("register_popup_owner",
           {{"owner", "kq-widget-popup-graph-w1"}, {"deviceId", "d1"}, {"topics", {"a"}}});
  const ordered popouts = value_of("list_popouts", json::object());
  ASSERT_EQ(popouts.size(), 1u);

  // Each value is a reference into one of the const answers above, which live to the end of the
  // test, so nothing is copied. The text in what names the command and the record in a failure
  // message.
  const struct {
    const char* what;
    const ordered& value;
    Keys keys;
  } cases[] = {
      {"create_group: Group", group, {"id", "name", "devices", "is_favorite"}},
      {"add_device: Device", device, device_keys},
      {"check_and_migrate_otg_devices: entry",
       migrated[0],
       {"device_name", "former_group_name", "device_id"}},
      {"load_widget_layout: MonitoringLayout", layout, {"id", "name", "widgets"}},
      {"load_widget_layout: Widget",
       layout["widgets"][0],
       {"id", "widget_type", "title", "position", "size", "config"}},
      {"load_widget_layout: WidgetSize", layout["widgets"][0]["size"], {"width", "height"}},
      {"list_popouts: PopupRegistration", popouts[0], {"owner", "device_id", "topics"}},
  };
  // Comparing whole key lists catches a missing or an extra key as well as a wrong order. EXPECT
  // lets the remaining records be checked after one fails.
  for (const auto& c : cases) EXPECT_EQ(keys_of(c.value), c.keys) << c.what;
}

}  // namespace
}  // namespace corvane::testing
