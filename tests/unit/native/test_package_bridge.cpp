// The native package commands through the loopback bridge.

#include <gtest/gtest.h>

#include "native/native_area.hpp"
#include "support/temp_dir.hpp"
#include "unit/app/bridge_fixture.hpp"
#include "unit/native/package_fixture.hpp"

namespace corvane::native {
namespace {

using nlohmann::json;

class PackageBridge : public corvane::testing::BridgeFixture {
 protected:
  void SetUp() override {
    register_native_area(app_, dispatcher_);
    start();
    ASSERT_EQ(client.open(port(), "main", token()), 101);
  }
  corvane::testing::TempDir temp;
  corvane::testing::BridgeClient client;
};

TEST_F(PackageBridge, InspectAnswersTheBundleOrItsError) {
  testing::PackageParts parts;
  parts.includes_audit_history = false;
  const auto path = temp / "unit.cnf";
  parts.write(path);
  json reply = client.call("inspect_native_format", {{"filePath", path.string()}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"], (json{{"bundleId", "bundle_01"},
                                  {"sourceAlias", "Unit A"},
                                  {"formatVersion", 2},
                                  {"includesAlarmHistory", true},
                                  {"includesAuditHistory", false}}));
  // Keys in their declared order on the wire.
  const auto wire = nlohmann::ordered_json::parse(client.last_text)["value"];
  std::vector<std::string> keys;
  for (const auto& item : wire.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"bundleId", "sourceAlias", "formatVersion",
                                            "includesAlarmHistory", "includesAuditHistory"}));

  testing::PackageParts hostile;
  hostile.extra_members = {{"../outside.txt", "x"}};
  hostile.write(temp / "hostile.cnf");
  reply = client.call("inspect_native_format", {{"filePath", (temp / "hostile.cnf").string()}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "Native package contains an invalid or duplicate ZIP entry");
  EXPECT_FALSE(std::filesystem::exists(temp.path().parent_path() / "outside.txt"));
}

}  // namespace
}  // namespace corvane::native
