// The encrypted token store: round trip, rollback of failed saves, and files that cannot
// be opened or read, which are kept aside rather than replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "auth/groups_sealer.hpp"
#include "auth/token_store.hpp"
#include "support/temp_dir.hpp"
#include "unit/auth/auth_test_support.hpp"
#include "unit/groups/service_fixture.hpp"

namespace corvane::auth {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;

StoredDeviceAuth record(const std::string& ip, const std::string& token) {
  return {ip, token, std::string(64, 'f'), "tech", ""};
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TokenStore, SurvivesARestartSealedAndRollsBackFailedSaves) {
  TempDir dir;
  auto sealer = std::make_shared<testing::TestSealer>();
  std::string uuid;
  {
    TokenStore store(dir.path(), sealer);
    EXPECT_EQ(store.load().kind, TokenStoreLoad::Kind::no_file);
    uuid = store.get_or_create_korbethimal_uuid();
    ASSERT_TRUE(store.put(record("127.0.91.5", "token-one")));
    ASSERT_TRUE(store.rotate("127.0.91.5", "token-two", std::nullopt));
    EXPECT_EQ(store.rotate("127.0.91.6", "x", std::nullopt).error(),
              "No stored device token to rotate");

    sealer->fail_seal = true;
    EXPECT_FALSE(store.put(record("127.0.91.5", "token-three")));
    EXPECT_EQ(store.get("127.0.91.5")->device_token, "token-two");
    EXPECT_FALSE(store.put(record("10.0.0.7", "new")));
    EXPECT_FALSE(store.has("10.0.0.7"));
    EXPECT_FALSE(store.remove("127.0.91.5"));
    EXPECT_TRUE(store.has("127.0.91.5"));
    sealer->fail_seal = false;
  }
  auto text = slurp(dir.path() / k_token_store_file);
  EXPECT_EQ(text.find("token-two"), std::string::npos) << "the file is sealed";
  TokenStore again(dir.path(), sealer);
  EXPECT_EQ(again.load().kind, TokenStoreLoad::Kind::loaded);
  EXPECT_EQ(again.get_or_create_korbethimal_uuid(), uuid);
  EXPECT_EQ(again.get("127.0.91.5")->device_token, "token-two");
}

TEST(TokenStore, UnreadableFilesAreKeptAsideAndReported) {
  struct Case {
    const char* name;
    TokenStoreLoad::Kind kind;
    std::function<void(const fs::path&, testing::TestSealer&)> spoil;
  } cases[] = {
      {"tampered", TokenStoreLoad::Kind::decrypt_failed,
       [](const fs::path& file, testing::TestSealer&) {
         auto text = slurp(file);
         text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
         std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
       }},
      {"wrong key", TokenStoreLoad::Kind::decrypt_failed, nullptr},
      {"missing field", TokenStoreLoad::Kind::parse_failed,
       [](const fs::path& file, testing::TestSealer& sealer) {
         std::ofstream(file, std::ios::trunc)
             << *sealer.seal(R"({"korbethimal_uuid":"u","devices":[{"ip":"127.0.91.5"}]})");
       }},
      {"plain garbage", TokenStoreLoad::Kind::parse_failed,
       [](const fs::path& file, testing::TestSealer&) {
         std::ofstream(file, std::ios::trunc) << R"({"devices": [ )";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto sealer = std::make_shared<testing::TestSealer>();
    {
      TokenStore store(dir.path(), sealer);
      ASSERT_TRUE(store.put(record("127.0.91.5", "keep-me")));
    }
    auto file = dir.path() / k_token_store_file;
    if (c.spoil) c.spoil(file, *sealer);
    auto spoiled = slurp(file);
    auto reader = c.spoil ? sealer : std::make_shared<testing::TestSealer>();
    TokenStore store(dir.path(), reader);
    auto load = store.load();
    EXPECT_EQ(load.kind, c.kind);
    ASSERT_TRUE(load.set_aside);
    EXPECT_EQ(slurp(*load.set_aside), spoiled);
    EXPECT_FALSE(store.has("127.0.91.5"));
    // The next save writes a fresh store beside the kept file.
    ASSERT_TRUE(store.put(record("10.0.0.9", "new")));
    EXPECT_EQ(slurp(*load.set_aside), spoiled);
  }
}

TEST(TokenStore, PlaintextFilesLoadAndMissingOptionalFieldsDefault) {
  TempDir dir;
  std::ofstream(dir.path() / k_token_store_file)
      << R"(  {"devices":[{"ip":"a","device_token":"t1","client_fingerprint":"f"},)"
      << R"({"ip":"a","device_token":"t2","client_fingerprint":"f"}]} )";
  TokenStore store(dir.path(), std::make_shared<testing::TestSealer>());
  EXPECT_EQ(store.load().kind, TokenStoreLoad::Kind::loaded);
  EXPECT_EQ(store.get("a")->device_token, "t2");
  EXPECT_EQ(store.get("a")->username, "");
  EXPECT_EQ(client_fingerprint_of(std::nullopt).size(), 64u);
  EXPECT_EQ(client_fingerprint_of(std::nullopt), client_fingerprint_of(std::nullopt));
}

TEST(TokenStore, SealsWithTheGroupsEnvelope) {
  TempDir dir;
  groups::testing::ServiceFixture groups;
  auto sealer = std::make_shared<GroupsEnvelopeSealer>(groups::GroupsDataSeal(groups.shared()));
  // Before the groups key is ready nothing is written, and nothing is lost.
  {
    TokenStore store(dir.path(), sealer);
    EXPECT_EQ(store.put(record("127.0.91.5", "early")).error(),
              "groups key not initialized; call ensure_groups_key first");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / k_token_store_file));
  ASSERT_TRUE(groups.service().ensure_groups_key());
  {
    TokenStore store(dir.path(), sealer);
    ASSERT_TRUE(store.put(record("127.0.91.5", "secret-token")));
  }
  EXPECT_EQ(slurp(dir.path() / k_token_store_file).find("secret-token"), std::string::npos);
  TokenStore again(dir.path(), sealer);
  EXPECT_EQ(again.load().kind, TokenStoreLoad::Kind::loaded);
  EXPECT_EQ(again.get("127.0.91.5")->device_token, "secret-token");
}

}  // namespace
}  // namespace corvane::auth
