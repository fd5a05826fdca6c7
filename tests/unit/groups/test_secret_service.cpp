// The Secret Service backend against a real keyring. Needs a session bus with a Secret
// Service: the ctest entry "groups_secret_service" starts one (dbus-run-session and
// gnome-keyring-daemon); without one the test is skipped.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/crypto/random.hpp"
#include "groups/credential_store.hpp"
#include "groups/native_master_key.hpp"

namespace corvane::groups {
namespace {

TEST(SecretService, StoresReplacesAndReadsTheMasterKey) {
  if (!SecretServiceStore::available()) {
    // Inside the keyring wrapper a missing service is a failure, elsewhere a skip.
    if (std::getenv("CORVANE_REQUIRE_SECRET_SERVICE") != nullptr) FAIL() << "no Secret Service";
    GTEST_SKIP() << "no Secret Service on a session bus";
  }
  CredentialMasterKeyStore store(std::make_shared<SecretServiceStore>());
  auto first = *crypto::random_secret(32);
  auto second = *crypto::random_secret(32);
  ASSERT_TRUE(store.store_native_master_key(first));
  ASSERT_TRUE(store.store_native_master_key(second));
  auto read = store.read_native_master_key();
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_TRUE(**read == second);
  // What the remembered choice of store asks of a keyring that holds our keys.
  auto held = SecretServiceStore().has_entries();
  ASSERT_TRUE(held) << held.error().text;
  EXPECT_TRUE(*held);
  auto other = SecretServiceStore().read("com.corvane.korbethimal.test", "missing");
  ASSERT_TRUE(other) << other.error().text;
  EXPECT_FALSE(other->has_value());
}

}  // namespace
}  // namespace corvane::groups
