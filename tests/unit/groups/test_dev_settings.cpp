// The settings the generator writes open item by item to the material it was given. Run
// by the ctest entry "groups_dev_settings", which makes the material with openssl first.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base64.hpp"
#include "groups/secured_items_file.hpp"
#include "platform/atomic_file.hpp"
#include "platform/whole_file.hpp"

namespace corvane::groups {
namespace {

using platform::file_exists;
using platform::read_whole_file;

TEST(DevSettings, GeneratedItemsOpenToTheirMaterial) {
  const char* dir = std::getenv("CORVANE_DEV_SETTINGS_DIR");
  if (dir == nullptr) GTEST_SKIP() << "run through the groups_dev_settings test";
  const std::filesystem::path folder(dir);
  auto path = secured_items_path(process_environment());
  ASSERT_TRUE(path) << path.error();
  auto items = load_secured_items_file(*path);
  ASSERT_TRUE(items) << items.error();
  auto text = [&](SecuredItemKind kind) { return std::string(items->open(kind)->text()); };
  EXPECT_EQ(text(SecuredItemKind::mqtt_ca_certificate), *read_whole_file(folder / "ca.pem"));
  EXPECT_EQ(text(SecuredItemKind::mqtt_client_certificate),
            *read_whole_file(folder / "client.pem"));
  EXPECT_EQ(text(SecuredItemKind::mqtt_client_key), *read_whole_file(folder / "client.key"));
  EXPECT_EQ(text(SecuredItemKind::mqtt_username), "corvane-dev");
  EXPECT_EQ(text(SecuredItemKind::mqtt_password) + "\n",
            *read_whole_file(folder / "broker-password"));
  EXPECT_EQ(base64_decode(text(SecuredItemKind::groups_base_key))->size(), 32u);
  EXPECT_EQ(base64_decode(text(SecuredItemKind::export_ip_key))->size(), 32u);
  // The trend servers' CA is the one given beside the material, else none.
  if (file_exists(folder / "trend-ca.pem")) {
    EXPECT_EQ(text(SecuredItemKind::trend_server_ca_certificate),
              *read_whole_file(folder / "trend-ca.pem"));
  } else {
    EXPECT_EQ(items->open(SecuredItemKind::trend_server_ca_certificate).error(),
              "Embedded key data is empty (placeholder)");
  }
}

}  // namespace
}  // namespace corvane::groups
