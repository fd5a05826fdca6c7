// The groups file: golden round trip, backups and pruning, the load's cache, unreadable
// files kept aside, restore, and the legacy-key migration with interruptions.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "groups/atomic_file.hpp"
#include "groups/envelope.hpp"
#include "records/record.hpp"
#include "service_fixture.hpp"

namespace corvane::groups {
namespace {

using namespace corvane::groups::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string golden(const std::string& name) {
  std::ifstream in(fs::path(CORVANE_GROUPS_GOLDEN_DIR) / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();  // the files end with a line end
  return text;
}

records::GroupsData sample_groups() {
  return *records::from_text<records::GroupsData>(golden("groups.json"));
}

std::string raw(crypto::ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t backups_in(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& name : names_in(folder)) n += is_backup_name(name, "groups.groupsdb.enc");
  return n;
}

class GroupsFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fx.service().ensure_groups_key()); }
  ServiceFixture fx;
};

TEST_F(GroupsFile, SaveWritesTheGoldenTextSealedAndLoadAnswersIt) {
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  const auto stored = *read_whole_file(fx.file());
  EXPECT_EQ(stored.find('{'), std::string::npos);  // sealed, one base64 line
  EXPECT_EQ(*decrypt_groups_data(fx.service().keys().current(), stored), golden("groups.json"));
  fx.restart();
  ASSERT_TRUE(fx.service().ensure_groups_key());
  EXPECT_EQ(*fx.store().load_groups_file(), golden("groups.json"));
  EXPECT_EQ(fx.store().devices_for_ip("10.0.0.5"), (std::vector<std::string>{"dev-a", "dev-c"}));
  EXPECT_TRUE(fx.store().devices_for_ip(" 10.0.0.5").empty());
}

TEST_F(GroupsFile, MissingFileStartsEmptyAndDuplicateIdsAreRepairedPerGroup) {
  EXPECT_EQ(*fx.store().load_groups_file(), k_empty_groups_text);
  EXPECT_TRUE(file_exists(fx.file()));
  auto data = sample_groups();
  data.groups[0].devices.push_back(data.groups[0].devices[0]);
  ASSERT_TRUE(fx.store().save_groups_file(data));
  auto back = *records::from_text<records::GroupsData>(*fx.store().load_groups_file());
  ASSERT_EQ(back.groups[0].devices.size(), 3u);
  EXPECT_EQ(back.groups[0].devices[0].id, "dev-a");
  EXPECT_EQ(back.groups[0].devices[2].id.size(), 36u);
  EXPECT_NE(back.groups[0].devices[2].id, "dev-a");
  EXPECT_EQ(back.groups[1].devices[0].id, "dev-c");  // a repeat in another group stays
}

TEST_F(GroupsFile, CacheAnswersForFiveSecondsAndEverySaveEmptiesIt) {
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  const auto first = *fx.store().load_groups_file();
  // Another program writes the file: not seen within the cache's life.
  ASSERT_TRUE(replace_file_atomically(fx.file(), k_empty_groups_text, "test"));
  fx.clock().advance(4900ms);
  EXPECT_EQ(*fx.store().load_groups_file(), first);
  fx.clock().advance(100ms);
  EXPECT_EQ(*fx.store().load_groups_file(), k_empty_groups_text);
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  EXPECT_EQ(*fx.store().load_groups_file(), golden("groups.json"));
}

TEST_F(GroupsFile, BackupsArePrunedToFiveMatchingRegularFiles) {
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  // Seven saves in seven seconds: seven backups, no pruning yet.
  for (int i = 0; i < 7; ++i) {
    fx.clock().advance(1s);
    ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  }
  EXPECT_EQ(backups_in(fx.folder()), 7u);
  fs::create_directory(fx.folder() / "groups.groupsdb.enc.folder.bak");
  fs::create_symlink(fx.file(), fx.folder() / "groups.groupsdb.enc.link.bak");
  std::ofstream(fx.folder() / "notes.bak") << "mine";
  fx.clock().advance(294900ms);  // 300.9 seconds since the first backup: not yet
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  EXPECT_EQ(backups_in(fx.folder()), 10u);
  fx.clock().advance(1s);
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  EXPECT_EQ(backups_in(fx.folder()), 7u);  // five backups, the folder and the link
  EXPECT_TRUE(fs::is_directory(fx.folder() / "groups.groupsdb.enc.folder.bak"));
  EXPECT_TRUE(fs::is_symlink(fx.folder() / "groups.groupsdb.enc.link.bak"));
  EXPECT_TRUE(file_exists(fx.folder() / "notes.bak"));
  EXPECT_TRUE(file_exists(fx.folder() / "groups.groupsdb.enc.20250314080502.bak"));  // newest
}

TEST_F(GroupsFile, UndecryptableFileIsKeptAsideAndTheNewestUsableBackupRestored) {
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  fx.clock().advance(1s);
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));  // backup 1: the sample
  fx.clock().advance(1s);
  ASSERT_TRUE(replace_file_atomically(fx.file(), "bm90IGdyb3Vwcw==", "test"));
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));  // backup 2: garbage
  ASSERT_TRUE(replace_file_atomically(fx.file(), "garbage!", "test"));
  fx.clock().advance(10s);
  EXPECT_EQ(*fx.store().load_groups_file(), golden("groups.json"));
  const auto names = names_in(fx.folder());
  const auto aside = std::find_if(names.begin(), names.end(), [](const auto& n) {
    return n.starts_with("groups.groupsdb.enc.unreadable-");
  });
  ASSERT_NE(aside, names.end());
  EXPECT_EQ(*read_whole_file(fx.folder() / *aside), "garbage!");
  EXPECT_EQ(backups_in(fx.folder()), 2u);  // both backups stay
  // The restored file is sealed again under the current key.
  EXPECT_EQ(*decrypt_groups_data(fx.service().keys().current(), *read_whole_file(fx.file())),
            golden("groups.json"));
}

TEST_F(GroupsFile, UnusableFileWithoutBackupFailsAndIsNeverReplaced) {
  ASSERT_TRUE(replace_file_atomically(fx.file(), "{\"groups\": 7}", "test"));
  auto loaded = fx.store().load_groups_file();
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("kept as groups.groupsdb.enc.unreadable-"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& n : names_in(fx.folder())) {
    if (n.starts_with("groups.")) names.push_back(n);
  }
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("groups.groupsdb.enc.unreadable-"));
  EXPECT_EQ(*read_whole_file(fx.folder() / names[0]), "{\"groups\": 7}");
}

TEST(GroupsFileWithoutKey, LoadFailsAndLeavesTheFileAlone) {
  ServiceFixture fx;
  fs::create_directories(fx.folder());
  ASSERT_TRUE(replace_file_atomically(fx.file(), "c2VhbGVkIGJ5IGFub3RoZXIga2V5IGF0IGFsbA==", "t"));
  EXPECT_EQ(fx.store().load_groups_file().error(),
            "groups key not initialized; call ensure_groups_key first");
  EXPECT_EQ(names_in(fx.folder()), std::vector<std::string>{"groups.groupsdb.enc"});
  EXPECT_EQ(fx.store().save_groups_file(sample_groups()).error(),
            "groups key not initialized; call ensure_groups_key first");
  EXPECT_EQ(*read_whole_file(fx.file()), "c2VhbGVkIGJ5IGFub3RoZXIga2V5IGF0IGFsbA==");
}

// Migration from the key an earlier version kept in "group-key.bin" to the machine-bound
// key, with the run stopped at each step in between: nothing may be lost.
struct MigrationCase {
  std::string name;
  std::string stop_at;  // empty: the first run completes
};

void PrintTo(const MigrationCase& c, std::ostream* os) { *os << c.name; }

class LegacyMigration : public ::testing::TestWithParam<MigrationCase> {};

TEST_P(LegacyMigration, KeepsEveryGroupAcrossAnInterruptedRun) {
  ServiceFixture fx(nullptr, FakeEnv{});
  // An earlier version: a random key in "group-key.bin" (32 raw bytes), the file under it.
  const auto old_key = random_key();
  fs::create_directories(fx.folder());
  ASSERT_TRUE(replace_file_atomically(
      fx.folder() / "group-key.bin",
      std::string_view(reinterpret_cast<const char*>(old_key.data()), 32), "t"));
  {
    KeyCell k;
    k.fill(old_key);
    ASSERT_TRUE(
        replace_file_atomically(fx.file(), *encrypt_groups_data(k, golden("groups.json")), "t"));
  }
  // This version: the installation brings a base key.
  const auto base = random_key();
  fx.set_items(make_items({{SecuredItemKind::groups_base_key, key_text(base)}}));
  fx.restart();
  const std::string stop = GetParam().stop_at;
  auto stopper = [stop](std::string_view point) -> Status {
    if (point == stop) return Err("stopped");
    return {};
  };
  // First run, possibly stopped.
  {
    GroupsKeySources s =
        sources_with(make_items({{SecuredItemKind::groups_base_key, key_text(base)}}),
                     fx.credential_store(), FakeEnv{});
    s.interrupt = stopper;
    GroupsKeys keys;
    const Status ensured = keys.ensure_groups_key(fx.folder(), s);
    if (ensured) {
      GroupsStore store([&]() -> Result<fs::path> { return fx.folder(); }, keys);
      store.interrupt = stopper;
      if (stop != "before_load") (void)store.load_groups_file();
    }
  }
  // Second run, complete.
  ASSERT_TRUE(fx.service().ensure_groups_key());
  EXPECT_EQ(*fx.store().load_groups_file(), golden("groups.json"));
  EXPECT_EQ(raw(*fx.service().keys().current().key()),
            raw(derive_groups_key_hmac(base, "machine-1")));
  // The file is under the derived key now, and after the migration is recorded a third run
  // no longer needs the old key.
  ASSERT_TRUE(file_exists(fx.folder() / "group-key-derived.marker") ||
              fx.service().keys().legacy_groups_key_available());
  fx.restart();
  ASSERT_TRUE(fx.service().ensure_groups_key());
  EXPECT_EQ(*fx.store().load_groups_file(), golden("groups.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Groups, LegacyMigration,
    ::testing::Values(MigrationCase{"uninterrupted", ""},
                      MigrationCase{"stopped_before_group_key_replaced",
                                    "before_group_key_replaced"},
                      MigrationCase{"stopped_after_key_replaced_before_load", "before_load"},
                      MigrationCase{"stopped_after_file_migrated", "after_migrated_file_written"}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace corvane::groups
