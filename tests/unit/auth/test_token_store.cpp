// The encrypted token store: round trip, rollback of failed saves, files that cannot be
// opened or read (kept aside rather than replaced), a run without the key, and the
// private, whole-or-nothing file.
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

// Only the address and token differ between tests. The 64-character filler has the same length as
// a value from client_fingerprint_of.
StoredDeviceAuth record(const std::string& ip, const std::string& token) {
  return {ip, token, std::string(64, 'f'), "tech", ""};
}

// Reads in binary so that files can be compared byte for byte. A file that cannot be opened gives
// an empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The first store lives in its own scope, so the second one can only know what reached the disk.
// Both share one sealer, because each TestSealer has its own key.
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
    // Rotation only replaces the token of a known unit; it does not add a record for an unknown
    // address.
    EXPECT_EQ(store.rotate("127.0.91.6", "x", std::nullopt).error(),
              "No stored device token to rotate");

    // From here each save fails while sealing. The change in memory must be undone too, or the
    // running store would differ from the file: the replaced token returns, the new unit vanishes
    // and the removed one stays.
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
    // Damages the stored file between two stores. Null leaves the file alone, and the reader then
    // gets a different key.
    std::function<void(const fs::path&, testing::TestSealer&)> spoil;
  } cases[] = {
      {"tampered", TokenStoreLoad::Kind::decrypt_failed,
       [](const fs::path& file, testing::TestSealer&) {
         auto text = slurp(file);
         // Picks a letter that differs from the one already there, so the content is sure to
         // change whatever the sealer produced.
         text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
         // The temporary stream closes at the end of this statement, so the bytes are on file
         // before the next store reads them.
         std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
       }},
      {"wrong key", TokenStoreLoad::Kind::decrypt_failed, nullptr},
      {"missing field", TokenStoreLoad::Kind::parse_failed,
       [](const fs::path& file, testing::TestSealer& sealer) {
         // Sealed with the right key, so it opens properly and fails only afterwards, because the
         // device has no token. That separates parse_failed from decrypt_failed.
         std::ofstream(file, std::ios::trunc)
             << *sealer.seal(R"({"korbethimal_uuid":"u","devices":[{"ip":"127.0.91.5"}]})");
       }},
      {"plain garbage", TokenStoreLoad::Kind::parse_failed,
       [](const fs::path& file, testing::TestSealer&) {
         // Text that begins like a JSON object is read as an unsealed store, so this broken one is
         // a parse failure and not a decryption failure.
         std::ofstream(file, std::ios::trunc) << R"({"devices": [ )";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto sealer = std::make_shared<testing::TestSealer>();
    {
      TokenStore store(dir.path(), sealer);
      (void)store.load();
      ASSERT_TRUE(store.put(record("127.0.91.5", "keep-me")));
    }
    auto file = dir.path() / k_token_store_file;
    if (c.spoil) c.spoil(file, *sealer);
    auto spoiled = slurp(file);
    // A new TestSealer stands for the wrong key; the other cases keep the key that wrote the file.
    auto reader = c.spoil ? sealer : std::make_shared<testing::TestSealer>();
    TokenStore store(dir.path(), reader);
    auto load = store.load();
    EXPECT_EQ(load.kind, c.kind);
    ASSERT_TRUE(load.set_aside);
    // The kept copy must match the unreadable file byte for byte, so that it can still be opened
    // if the right key turns up.
    EXPECT_EQ(slurp(*load.set_aside), spoiled);
    EXPECT_FALSE(store.has("127.0.91.5"));
    // The next save writes a fresh store beside the kept file.
    ASSERT_TRUE(store.put(record("10.0.0.9", "new")));
    EXPECT_EQ(slurp(*load.set_aside), spoiled);
  }
}

TEST(TokenStore, PlaintextFilesLoadAndMissingOptionalFieldsDefault) {
  TempDir dir;
  // Leading spaces do not hide that the file is plain JSON. The address "a" appears twice and the
  // later entry wins, giving "t2". The missing username becomes empty and the missing identity
  // does not fail the load.
  std::ofstream(dir.path() / k_token_store_file)
      << R"(  {"devices":[{"ip":"a","device_token":"t1","client_fingerprint":"f"},)"
      << R"({"ip":"a","device_token":"t2","client_fingerprint":"f"}]} )";
  TokenStore store(dir.path(), std::make_shared<testing::TestSealer>());
  EXPECT_EQ(store.load().kind, TokenStoreLoad::Kind::loaded);
  EXPECT_EQ(store.get("a")->device_token, "t2");
  EXPECT_EQ(store.get("a")->username, "");
  // With no input the fingerprint still has full length and is the same on each call, so it does
  // not change between sign-ins.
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
    // A missing key is reported even though there is no file yet, where a ready sealer would give
    // no_file. Saves are refused in this state.
    EXPECT_EQ(store.load().kind, TokenStoreLoad::Kind::not_initialized);
    EXPECT_EQ(store.put(record("127.0.91.5", "early")).error(),
              "corvane-auth store not initialized");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / k_token_store_file));
  ASSERT_TRUE(groups.service().ensure_groups_key());
  {
    TokenStore store(dir.path(), sealer);
    (void)store.load();
    ASSERT_TRUE(store.put(record("127.0.91.5", "secret-token")));
  }
  EXPECT_EQ(slurp(dir.path() / k_token_store_file).find("secret-token"), std::string::npos);
  TokenStore again(dir.path(), sealer);
  EXPECT_EQ(again.load().kind, TokenStoreLoad::Kind::loaded);
  EXPECT_EQ(again.get("127.0.91.5")->device_token, "secret-token");
}

TEST(TokenStore, WithoutTheKeyTheFileIsNeitherSetAsideNorReplaced) {
  TempDir dir;
  groups::testing::ServiceFixture groups;
  // Builds a new sealer from the fixture's current shared state. The capture is by reference, so a
  // call after restart() gets the state without a key.
  const auto sealer = [&groups] {
    return std::make_shared<GroupsEnvelopeSealer>(groups::GroupsDataSeal(groups.shared()));
  };
  std::string identity;
  {
    ASSERT_TRUE(groups.service().ensure_groups_key());
    TokenStore store(dir.path(), sealer());
    (void)store.load();
    identity = store.get_or_create_korbethimal_uuid();
    ASSERT_TRUE(store.put(record("127.0.91.5", "keep-me")));
  }
  const auto file = dir.path() / k_token_store_file;
  const auto stored = slurp(file);
  // A run whose groups key is not set up (yet).
  groups.restart();
  TokenStore store(dir.path(), sealer());
  const auto load = store.load();
  EXPECT_EQ(load.kind, TokenStoreLoad::Kind::not_initialized);
  // Without the key nobody can tell whether the file is damaged, so it must stay in place; moving
  // it would lose good records once the key arrives.
  EXPECT_FALSE(load.set_aside);
  EXPECT_FALSE(store.has("127.0.91.5"));
  EXPECT_EQ(store.put(record("127.0.91.6", "other")).error(), "corvane-auth store not initialized");
  EXPECT_EQ(store.remove("127.0.91.5").error(), "corvane-auth store not initialized");
  EXPECT_NE(store.get_or_create_korbethimal_uuid(), identity);  // for this run only
  EXPECT_EQ(slurp(file), stored);
  // Exactly one entry means that the refused saves left neither a kept copy nor a temporary file
  // beside the store.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // Once the key is there the store catches up and keeps every unit.
  ASSERT_TRUE(groups.service().ensure_groups_key());
  // No second load() is called: the same store object picks up the file by itself when it is next
  // used.
  EXPECT_EQ(store.get("127.0.91.5")->device_token, "keep-me");
  // This save must merge with the records just read. Writing only what the keyless run held would
  // drop the first unit and replace the stored identity.
  ASSERT_TRUE(store.put(record("127.0.91.6", "other")));
  EXPECT_EQ(store.get_or_create_korbethimal_uuid(), identity) << "the stored identity wins";
}

TEST(TokenStore, PrivateFileWrittenWholeOrNotAtAll) {
  struct Case {
    const char* name;
    // Both failures read "Is a directory", which is error 21 on Linux. The first stops the save
    // before anything is written, the second at the final rename.
    const char* blocked;  // a folder at this name makes the save fail
    const char* error;
  } cases[] = {
      {"saved", nullptr, nullptr},
      {"temporary file cannot be written", "corvane_auth.tokensdb.enc.tmp",
       "write tmp failed: Is a directory (os error 21)"},
      {"rename refused", "corvane_auth.tokensdb.enc",
       "atomic rename failed: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // What a killed save left: the temporary name with a wide mode.
    std::ofstream(dir.path() / k_token_store_temp_file) << "partial";
    fs::permissions(dir.path() / k_token_store_temp_file, fs::perms(0644));
    std::ofstream(dir.path() / ".corvane_auth.tokensdb.enc.tmp-Ab12Cd") << "partial";
    TokenStore store(dir.path(), std::make_shared<testing::TestSealer>());
    (void)store.load();
    EXPECT_FALSE(fs::exists(dir.path() / ".corvane_auth.tokensdb.enc.tmp-Ab12Cd"));
    // The folder is made after load(), so only the save meets it. The inner folder keeps it from
    // being empty, so a plain remove cannot clear it out of the way.
    if (c.blocked != nullptr) fs::create_directories(dir.path() / c.blocked / "inside");
    const auto saved = store.put(record("127.0.91.5", "t"));
    if (c.error == nullptr) {
      ASSERT_TRUE(saved) << saved.error();
      // The leftover temporary file had mode 0644. The result must be 0600 all the same, so the
      // save cannot take over the mode of an old file.
      EXPECT_EQ(fs::status(dir.path() / k_token_store_file).permissions(), fs::perms(0600));
      EXPECT_FALSE(fs::exists(dir.path() / k_token_store_temp_file));
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), c.error);
      EXPECT_FALSE(store.has("127.0.91.5"));
      // Checks for a regular file and not for mere existence, because in one case the blocking
      // folder itself has this name. A failed rename must clean up the temporary file it wrote.
      EXPECT_FALSE(fs::is_regular_file(dir.path() / k_token_store_temp_file));
    }
  }
}

}  // namespace
}  // namespace corvane::auth
