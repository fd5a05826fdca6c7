// The groups file: golden round trip, backups and pruning, the load's cache, unreadable
// files kept aside, restore and how the page is told of it (also after a kill, and whatever
// someone else makes of its note), and the legacy-key migration with interruptions.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "golden.hpp"
#include "groups/commands.hpp"
#include "groups/envelope.hpp"
#include "platform/atomic_file.hpp"
#include "platform/whole_file.hpp"
#include "records/record.hpp"
#include "service_fixture.hpp"

namespace corvane::groups {
namespace {

using platform::file_exists;
using platform::read_whole_file;

using namespace corvane::groups::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(*fx.store().load_groups_file(), k_empty_groups_text);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[GROUPS] No backup files found for restoration\n"
            "[GROUPS] Created new empty groups file (no backups available)\n");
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

// A save copies the groups unchanged since the last one from its text: after every kind
// of change the file must still read exactly as the groups written anew.
TEST_F(GroupsFile, EachSaveReadsAsItsGroupsWrittenAnew) {
  using Edit = std::function<void(records::GroupsData&)>;
  const std::vector<std::pair<std::string, Edit>> edits = {
      {"nothing", [](auto&) {}},
      {"a device added", [](auto& d) { d.groups[0].devices.push_back(d.groups[1].devices[0]); }},
      {"a device changed", [](auto& d) { d.groups[1].devices[0].password = "new\n\"pw\""; }},
      {"a group renamed", [](auto& d) { d.groups[0].name = "Roof 2"; }},
      {"groups swapped", [](auto& d) { std::swap(d.groups[0], d.groups[1]); }},
      {"a group before the rest",
       [](auto& d) {
         records::Group g;
         g.id = "grp-new";
         d.groups.insert(d.groups.begin(), g);
       }},
      {"a second group of the same id",
       [](auto& d) {
         auto twin = d.groups[1];
         twin.is_favorite = !twin.is_favorite;
         d.groups.push_back(twin);
       }},
      {"the first group removed", [](auto& d) { d.groups.erase(d.groups.begin()); }},
      {"every group removed", [](auto& d) { d.groups.clear(); }},
      {"groups again", [](auto& d) { d = sample_groups(); }},
  };
  auto data = sample_groups();
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    edit(data);
    ASSERT_TRUE(fx.store().save_groups_file(data));
    const auto text =
        *decrypt_groups_data(fx.service().keys().current(), *read_whole_file(fx.file()));
    const auto back = records::from_text<records::GroupsData>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(text, records::to_indented(*back));
    data = *back;  // with the ids a save repaired
  }
  // A device that repeats an id in a group already written is still repaired.
  data.groups[0].devices.push_back(data.groups[0].devices[0]);
  ASSERT_TRUE(fx.store().save_groups_file(data));
  const auto back = *fx.store().load_groups_data();
  EXPECT_NE(back.groups[0].devices.back().id, back.groups[0].devices[0].id);
}

// An edit shares every group it does not change with the held groups: a save of it must
// read as its groups written anew, and an edit dropped unsaved changes nothing held.
TEST_F(GroupsFile, EditsChangeOnlyTheirOwnCopiesAndSaveAsWrittenAnew) {
  using Edit = std::function<void(GroupsEdit&, records::GroupsData&)>;
  const std::vector<std::pair<std::string, Edit>> edits = {
      {"nothing", [](auto&, auto&) {}},
      {"a device added",
       [](auto& e, auto& d) {
         e.change(0).devices.push_back(d.groups[1].devices[0]);
         d.groups[0].devices.push_back(d.groups[1].devices[0]);
       }},
      {"a device changed twice",
       [](auto& e, auto& d) {
         e.change(1).devices[0].password = "new\n\"pw\"";
         e.change(1).devices[0].name = "Renamed";
         d.groups[1].devices[0].password = "new\n\"pw\"";
         d.groups[1].devices[0].name = "Renamed";
       }},
      {"the last group emptied",
       [](auto& e, auto& d) {
         e.change(e.size() - 1).devices.clear();
         d.groups.back().devices.clear();
       }},
  };
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    auto expected = *fx.store().load_groups_data();
    const auto before = expected;
    {
      auto dropped = *fx.store().edit_groups();
      edit(dropped, expected);
    }
    EXPECT_EQ(*fx.store().load_groups_data(), before);
    expected = before;
    auto kept = *fx.store().edit_groups();
    edit(kept, expected);
    ASSERT_TRUE(fx.store().save_groups_file(std::move(kept)));
    const auto text =
        *decrypt_groups_data(fx.service().keys().current(), *read_whole_file(fx.file()));
    const auto back = records::from_text<records::GroupsData>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, expected);
    EXPECT_EQ(text, records::to_indented(expected));
    EXPECT_EQ(*fx.store().load_groups_data(), expected);
  }
  // A file another program wrote has no text to reuse: a group the edit leaves alone is
  // still repaired.
  auto twice = sample_groups();
  twice.groups[0].devices.push_back(twice.groups[0].devices[0]);
  ASSERT_TRUE(write_test_file(fx.file(), records::to_indented(twice)));
  fx.clock().advance(5s);
  auto edit = *fx.store().edit_groups();
  edit.change(1).name = "Cellar";
  ASSERT_TRUE(fx.store().save_groups_file(std::move(edit)));
  const auto back = *fx.store().load_groups_data();
  ASSERT_EQ(back.groups[0].devices.size(), 3u);
  EXPECT_NE(back.groups[0].devices[2].id, back.groups[0].devices[0].id);
  EXPECT_EQ(back.groups[1].name, "Cellar");
}

TEST_F(GroupsFile, CacheAnswersForFiveSecondsAndEverySaveEmptiesIt) {
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  const auto first = *fx.store().load_groups_file();
  // Another program writes the file: not seen within the cache's life.
  ASSERT_TRUE(write_test_file(fx.file(), k_empty_groups_text));
  fx.clock().advance(4900ms);
  EXPECT_EQ(*fx.store().load_groups_file(), first);
  fx.clock().advance(100ms);
  EXPECT_EQ(*fx.store().load_groups_file(), k_empty_groups_text);
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  EXPECT_EQ(*fx.store().load_groups_file(), golden("groups.json"));
}

TEST_F(GroupsFile, UnchangedFileIsAnsweredFromMemoryAndAnyOtherWriteIsRead) {
  int reads = 0;
  fx.store().interrupt = [&](std::string_view point) -> Status {
    reads += point == "read_file";
    return {};
  };
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  for (int i = 0; i < 3; ++i) {
    fx.clock().advance(6s);
    EXPECT_EQ(*fx.store().load_groups_file(), golden("groups.json"));
    EXPECT_EQ(fx.store().load_groups_data()->groups.size(), 3u);
  }
  EXPECT_EQ(reads, 0) << "the file the store wrote itself is not read back";
  EXPECT_EQ(fx.store().devices_for_ip("10.0.0.5"), (std::vector<std::string>{"dev-a", "dev-c"}));
  // Right after a save the file is looked at again, and a new one is read.
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  ASSERT_TRUE(write_test_file(fx.file(), k_empty_groups_text));
  EXPECT_EQ(*fx.store().load_groups_file(), k_empty_groups_text);
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(fx.store().devices_for_ip("10.0.0.5").empty()) << "the address index is stale";
}

std::vector<std::string> ids_of(const records::SavedGroups::Devices& devices) {
  std::vector<std::string> ids;
  for (const records::Device* device : devices) ids.push_back(device->id);
  return ids;
}

TEST_F(GroupsFile, EveryReaderSharesOneParsedCopyMadeAgainOnlyWhenTheFileChanged) {
  int reads = 0;
  fx.store().interrupt = [&](std::string_view point) -> Status {
    reads += point == "read_file";
    return {};
  };
  // dev-a is saved in a second group too, at another address.
  auto data = sample_groups();
  data.groups[2].devices.push_back(data.groups[0].devices[0]);
  data.groups[2].devices.back().ip_address = "10.0.0.7";
  ASSERT_TRUE(fx.store().save_groups_file(data));
  const auto first = *fx.store().load_saved_groups();
  EXPECT_EQ(ids_of(first->devices_at("10.0.0.5")), (std::vector<std::string>{"dev-a", "dev-c"}));
  EXPECT_TRUE(first->devices_at("10.0.0.9").empty());
  EXPECT_EQ(first->devices_with_id("dev-a").size(), 2u);
  EXPECT_EQ(first->find_device("dev-a")->ip_address, "10.0.0.5");
  EXPECT_EQ(first->find_device("nobody"), nullptr);
  EXPECT_EQ(first->copy(), data);
  // However many readers ask, and however long after, while the file is the one the
  // store wrote: the same copy, never read or parsed again.
  for (int i = 0; i < 3; ++i) {
    fx.clock().advance(6s);
    EXPECT_EQ(fx.store().load_saved_groups()->get(), first.get());
  }
  // A save's copy is made from what it wrote.
  data.groups[0].devices[0].password = "changed";
  ASSERT_TRUE(fx.store().save_groups_file(data));
  const auto saved = *fx.store().load_saved_groups();
  EXPECT_NE(saved.get(), first.get());
  EXPECT_EQ(saved->find_device("dev-a")->password, "changed");
  EXPECT_EQ(reads, 0);
  // Another program's change is read once the cache has run out, and then shared again.
  ASSERT_TRUE(write_test_file(fx.file(), k_empty_groups_text));
  fx.clock().advance(5s);
  const auto changed = *fx.store().load_saved_groups();
  EXPECT_TRUE(changed->groups().empty());
  EXPECT_EQ(fx.store().load_saved_groups()->get(), changed.get());
  EXPECT_EQ(reads, 1);
}

std::string backup_text(ServiceFixture& fx, const std::string& name) {
  return *decrypt_groups_data(fx.service().keys().current(), *read_whole_file(fx.folder() / name));
}

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// A backup that is another name of the groups file changes with every write to it.
void expect_no_backup_is_the_file(ServiceFixture& fx) {
  const ino_t file = inode_of(fx.file());
  for (const auto& name : names_in(fx.folder())) {
    if (!is_backup_name(name, "groups.groupsdb.enc") || fs::is_symlink(fx.folder() / name))
      continue;
    EXPECT_NE(inode_of(fx.folder() / name), file) << name;
  }
}

TEST_F(GroupsFile, EverySaveKeepsTheFileItReplacedAmongTheFiveNewestBackups) {
  // A file another program wrote is kept like any other.
  ASSERT_TRUE(write_test_file(
      fx.file(), *encrypt_groups_data(fx.service().keys().current(), golden("groups.json"))));
  // Eight saves a second apart, each removing one more device: every save prunes.
  auto data = sample_groups();
  std::vector<std::string> saved = {golden("groups.json")};
  for (int i = 1; i <= 8; ++i) {
    fx.clock().advance(1s);
    if (!data.groups[0].devices.empty()) data.groups[0].devices.pop_back();
    data.groups[1].name = "Plant " + std::to_string(i);
    ASSERT_TRUE(fx.store().save_groups_file(data));
    saved.push_back(records::to_indented(data));
    EXPECT_EQ(backup_text(fx, fmt::format("groups.groupsdb.enc.2025031408000{}.bak", i)),
              saved[i - 1]);
    EXPECT_LE(backups_in(fx.folder()), 5u);
    expect_no_backup_is_the_file(fx);
  }
  // The backup the next save no longer keeps lends its storage to the save after it: held
  // open here, its number cannot go to a new file.
  const ino_t pruned_next = inode_of(fx.folder() / "groups.groupsdb.enc.20250314080004.bak");
  const int hold =
      ::open((fx.folder() / "groups.groupsdb.enc.20250314080004.bak").c_str(), O_RDONLY);
  ASSERT_GE(hold, 0);
  fs::create_directory(fx.folder() / "groups.groupsdb.enc.folder.bak");
  fs::create_symlink(fx.file(), fx.folder() / "groups.groupsdb.enc.link.bak");
  std::ofstream(fx.folder() / "notes.bak") << "mine";
  fx.clock().advance(1s);
  data.groups[1].name = "Plant 9";
  ASSERT_TRUE(fx.store().save_groups_file(data));
  // Links, folders and other files are never counted or removed.
  EXPECT_EQ(backups_in(fx.folder()), 7u);
  EXPECT_EQ(backup_text(fx, "groups.groupsdb.enc.20250314080009.bak"), saved.back());
  EXPECT_EQ(backup_text(fx, "groups.groupsdb.enc.20250314080005.bak"), saved[4]);
  EXPECT_FALSE(file_exists(fx.folder() / "groups.groupsdb.enc.20250314080004.bak"));
  EXPECT_TRUE(fs::is_directory(fx.folder() / "groups.groupsdb.enc.folder.bak"));
  EXPECT_TRUE(fs::is_symlink(fx.folder() / "groups.groupsdb.enc.link.bak"));
  EXPECT_TRUE(file_exists(fx.folder() / "notes.bak"));
  saved.push_back(records::to_indented(data));
  fx.clock().advance(1s);
  data.groups[1].name = "Plant 10";
  ASSERT_TRUE(fx.store().save_groups_file(data));
  EXPECT_EQ(inode_of(fx.file()), pruned_next);
  ::close(hold);
  // Another save in the same second: that second's backup now holds the file this one
  // replaced, and the one it held lends its storage.
  const ino_t superseded = inode_of(fx.folder() / "groups.groupsdb.enc.20250314080010.bak");
  const std::string replaced = records::to_indented(data);
  data.groups[1].name = "Plant again";
  ASSERT_TRUE(fx.store().save_groups_file(data));
  EXPECT_EQ(backups_in(fx.folder()), 7u);
  EXPECT_EQ(backup_text(fx, "groups.groupsdb.enc.20250314080010.bak"), replaced);
  EXPECT_EQ(inode_of(fx.file()), superseded);
  expect_no_backup_is_the_file(fx);
}

// What a crashed file system, a sync tool or an editor does to the file: a write in place,
// never through a rename. The backups are other files and keep the groups.
struct InPlaceDamage {
  std::string name;
  std::chrono::milliseconds between_saves;
  std::function<void(int fd, off_t size)> damage;
};

void PrintTo(const InPlaceDamage& c, std::ostream* os) { *os << c.name; }

// The sample groups saved, then `between` later the same without their first device.
struct TwoSaves {
  records::GroupsData data;  // as saved last
  std::string first;
  std::string second;
};

TwoSaves save_twice(ServiceFixture& fx, std::chrono::milliseconds between) {
  TwoSaves saves{sample_groups()};
  EXPECT_TRUE(fx.store().save_groups_file(saves.data));
  saves.first = records::to_indented(saves.data);
  fx.clock().advance(between);
  saves.data.groups[0].devices.erase(saves.data.groups[0].devices.begin());
  EXPECT_TRUE(fx.store().save_groups_file(saves.data));
  saves.second = records::to_indented(saves.data);
  return saves;
}

// How the console came to hold the groups the file held when it was damaged, after the two
// saves: answers that groups text.
struct Holding {
  std::string name;
  std::function<std::string(ServiceFixture&, const TwoSaves&)> hold;
};

void PrintTo(const Holding& c, std::ostream* os) { *os << c.name; }

// Records what the store tells of its restores from a backup; made after the store.
struct RestoresTold {
  explicit RestoresTold(GroupsStore& store) {
    store.restored_from_backup = [this](const BackupRestored& r) {
      list.push_back(r);
      return true;  // a page was there
    };
  }
  std::vector<BackupRestored> list;
};

// Copies the folder `from` as it lies now to `to`, as a kill would leave it.
void copy_folder(const fs::path& from, const fs::path& to) {
  fs::create_directory(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), to / entry.path().filename());
  }
}

using DamageAndHolding = std::tuple<InPlaceDamage, Holding>;

class DamagedInPlace : public ::testing::TestWithParam<DamageAndHolding> {
 protected:
  void SetUp() override { ASSERT_TRUE(fx.service().ensure_groups_key()); }
  const InPlaceDamage& kind() const { return std::get<0>(GetParam()); }
  // The two saves, and what the console holds of them.
  std::pair<TwoSaves, std::string> save_and_hold() {
    TwoSaves saves = save_twice(fx, kind().between_saves);
    std::string held = std::get<1>(GetParam()).hold(fx, saves);
    return {std::move(saves), std::move(held)};
  }
  void damage() {
    const int fd = ::open(fx.file().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    kind().damage(fd, static_cast<off_t>(fs::file_size(fx.file())));
    ::close(fd);
  }
  ServiceFixture fx;
};

TEST_P(DamagedInPlace, ARestartRestoresTheGroupsTheLastSaveReplaced) {
  const std::string first = save_and_hold().first.first;
  expect_no_backup_is_the_file(fx);
  damage();
  fx.clock().advance(10s);
  fx.restart();
  ASSERT_TRUE(fx.service().ensure_groups_key());
  ::testing::internal::CaptureStdout();
  const auto restored = fx.store().load_groups_file();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(restored) << restored.error() << printed;
  EXPECT_EQ(*restored, first);
  EXPECT_NE(printed.find("[GROUPS] Successfully restored from backup: groups.groupsdb.enc.2025"),
            std::string::npos)
      << printed;
  expect_no_backup_is_the_file(fx);
}

// While the console runs it still holds what it last saved or read, which is what the
// damaged file held: that goes back, not the older backup, and the next change builds on it.
TEST_P(DamagedInPlace, WhileRunningTheGroupsLastHeldAreWrittenBack) {
  auto [saves, held] = save_and_hold();
  RestoresTold told(fx.store());
  damage();
  const std::string damaged = *read_whole_file(fx.file());
  fx.clock().advance(10s);
  ::testing::internal::CaptureStdout();
  const auto loaded = fx.store().load_groups_file();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded) << loaded.error() << printed;
  EXPECT_EQ(*loaded, held) << printed;
  EXPECT_NE(printed.find("wrote back the groups it held"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("restored from backup"), std::string::npos) << printed;
  EXPECT_TRUE(told.list.empty()) << "nothing was lost";
  EXPECT_EQ(*decrypt_groups_data(fx.service().keys().current(), *read_whole_file(fx.file())), held);
  const auto names = names_in(fx.folder());
  const auto aside = std::find_if(names.begin(), names.end(), [](const auto& n) {
    return n.starts_with("groups.groupsdb.enc.unreadable-");
  });
  ASSERT_NE(aside, names.end());
  EXPECT_EQ(*read_whole_file(fx.folder() / *aside), damaged);

  fx.clock().advance(1s);
  saves.data.groups[1].name = "Plant after";
  ASSERT_TRUE(fx.store().save_groups_file(saves.data));
  fx.restart();
  ASSERT_TRUE(fx.service().ensure_groups_key());
  EXPECT_EQ(*fx.store().load_groups_file(), records::to_indented(saves.data));
}

// A console killed in the middle of that write-back, once its file is whole under the
// temporary name and before it takes the groups file's name: the next start finds no groups
// file, and that file holds the newest groups.
TEST_P(DamagedInPlace, AWriteBackKilledBeforeItsRenameIsKeptAtTheNextStart) {
  const std::string held = save_and_hold().second;
  const fs::path killed = fx.folder().parent_path() / "as-killed";
  fx.store().interrupt = [&](std::string_view point) -> Status {
    if (point == "write_back_before_rename") copy_folder(fx.folder(), killed);
    return {};
  };
  damage();
  fx.clock().advance(10s);
  ASSERT_TRUE(fx.store().load_groups_file());
  ASSERT_TRUE(fs::exists(killed)) << "the write-back never reached its rename";
  fs::remove_all(fx.folder());
  fs::rename(killed, fx.folder());
  ASSERT_FALSE(file_exists(fx.file()));
  ASSERT_TRUE(file_exists(fx.folder() / "groups.groupsdb.enc.restore.tmp"));

  fx.clock().advance(10s);
  fx.restart();
  RestoresTold told(fx.store());
  ASSERT_TRUE(fx.service().ensure_groups_key());
  EXPECT_EQ(*fx.store().load_groups_file(), held);
  EXPECT_TRUE(told.list.empty()) << "nothing was lost";
  EXPECT_FALSE(file_exists(fx.folder() / "groups.groupsdb.enc.restore.tmp"));
  EXPECT_FALSE(file_exists(fx.folder() / "groups.groupsdb.enc.set-aside"));
  fx.restart();
  ASSERT_TRUE(fx.service().ensure_groups_key());
  EXPECT_EQ(*fx.store().load_groups_file(), held);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, DamagedInPlace,
    ::testing::Combine(::testing::Values(
                           InPlaceDamage{"truncated_after_saves_in_one_second", 0ms,
                                         [](int fd, off_t) { ASSERT_EQ(::ftruncate(fd, 0), 0); }},
                           InPlaceDamage{"a_byte_flipped_after_saves_a_second_apart", 1100ms,
                                         [](int fd, off_t size) {
                                           char c = 0;
                                           ASSERT_EQ(::pread(fd, &c, 1, size / 2), 1);
                                           c = static_cast<char>(c ^ 0x20);
                                           ASSERT_EQ(::pwrite(fd, &c, 1, size / 2), 1);
                                         }},
                           InPlaceDamage{"random_bytes_at_the_start_after_saves_in_one_second", 0ms,
                                         [](int fd, off_t) {
                                           const auto noise = *crypto::random_bytes(64);
                                           ASSERT_EQ(::pwrite(fd, noise.data(), noise.size(), 0),
                                                     64);
                                         }}),
                       ::testing::Values(Holding{"saved_by_this_console",
                                                 [](ServiceFixture&, const TwoSaves& saves) {
                                                   return saves.second;
                                                 }},
                                         Holding{"read_at_start",
                                                 [](ServiceFixture& fx, const TwoSaves& saves) {
                                                   fx.clock().advance(10s);
                                                   fx.restart();
                                                   EXPECT_TRUE(fx.service().ensure_groups_key());
                                                   EXPECT_EQ(*fx.store().load_groups_file(),
                                                             saves.second);
                                                   return saves.second;
                                                 }},
                                         Holding{"read_after_another_program_wrote_it_in_place",
                                                 [](ServiceFixture& fx, const TwoSaves&) {
                                                   std::ofstream(fx.file(), std::ios::trunc)
                                                       << *encrypt_groups_data(
                                                              fx.service().keys().current(),
                                                              k_empty_groups_text);
                                                   fx.clock().advance(10s);
                                                   EXPECT_EQ(*fx.store().load_groups_file(),
                                                             k_empty_groups_text);
                                                   return std::string(k_empty_groups_text);
                                                 }})),
    [](const auto& param_info) {
      return std::get<0>(param_info.param).name + "_held_" + std::get<1>(param_info.param).name;
    });

// The damaged file is not the one this console last saved or read: another writer replaced
// it, and what it put there is not known, so the newest backup comes back and the page is
// told.
TEST_F(GroupsFile, DamageAfterAnotherWriterReplacedTheFileRestoresTheNewestBackup) {
  RestoresTold told(fx.store());
  const std::string first = save_twice(fx, 1s).first;
  ASSERT_TRUE(write_test_file(
      fx.file(), *encrypt_groups_data(fx.service().keys().current(), k_empty_groups_text)));
  const int fd = ::open(fx.file().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 20), 0);
  ::close(fd);

  fx.clock().advance(10s);
  const auto loaded = fx.store().load_groups_file();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, first);
  ASSERT_EQ(told.list.size(), 1u);
  EXPECT_EQ(told.list[0].backup, "groups.groupsdb.enc.20250314080001.bak");
  EXPECT_FALSE(told.list[0].reason.empty());
  EXPECT_EQ(read_whole_file(told.list[0].set_aside)->size(), 20u);
}

// A restore from a backup whose console is killed before it tells its page (a folder copied
// as the kill leaves it): the next start tells the page once, when the page first asks for
// the groups, and the start after that tells nothing; also after a save made before the page
// was told. Killed before the restored file took the groups file's name, the next start
// restores again and tells that, once.
struct KillDuringRestore {
  std::string name;
  // Copies the folder to `killed` at the moment of the kill, during the load that restores.
  std::function<void(ServiceFixture&, RestoresTold&, const fs::path& killed)> arm;
  // Or after it, when given: answers the groups the next start finds.
  std::function<std::string(ServiceFixture&, const std::string& restored, const fs::path& killed)>
      then;
};

void PrintTo(const KillDuringRestore& c, std::ostream* os) { *os << c.name; }

class RestoreKilled : public ::testing::TestWithParam<KillDuringRestore> {};

TEST_P(RestoreKilled, TheNextStartTellsThePageOnce) {
  ServiceFixture fx;
  ASSERT_TRUE(fx.service().ensure_groups_key());
  const std::string first = save_twice(fx, 1s).first;
  ASSERT_TRUE(write_test_file(fx.file(), "garbage!"));
  const fs::path killed = fx.folder().parent_path() / "as-killed";
  std::string found = first;
  {
    RestoresTold told(fx.store());
    GetParam().arm(fx, told, killed);
    fx.clock().advance(10s);
    ASSERT_EQ(*fx.store().load_groups_file(), first);
    if (GetParam().then) found = GetParam().then(fx, first, killed);
  }
  ASSERT_TRUE(fs::exists(killed)) << "the restore never came to the kill";
  fs::remove_all(fx.folder());
  fs::rename(killed, fx.folder());

  for (const std::size_t expected : {1u, 0u}) {
    fx.clock().advance(10s);
    fx.restart();
    RestoresTold told(fx.store());
    ASSERT_TRUE(fx.service().ensure_groups_key());
    EXPECT_EQ(*fx.store().load_groups_file(), found);
    for (int page_asks = 0; page_asks < 2; ++page_asks) ASSERT_TRUE(get_groups(fx.service()));
    ASSERT_EQ(told.list.size(), expected);
    if (expected == 1) {
      EXPECT_EQ(told.list[0].backup, "groups.groupsdb.enc.20250314080001.bak");
      EXPECT_FALSE(told.list[0].reason.empty());
      EXPECT_EQ(*read_whole_file(told.list[0].set_aside), "garbage!");
    }
    EXPECT_FALSE(file_exists(fx.folder() / "groups.groupsdb.enc.last-restore"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, RestoreKilled,
    ::testing::Values(
        KillDuringRestore{"after_the_restored_file_took_the_groups_file_name",
                          [](ServiceFixture& fx, RestoresTold& told, const fs::path& killed) {
                            fx.store().restored_from_backup = [&fx, &told,
                                                               killed](const BackupRestored& r) {
                              copy_folder(fx.folder(), killed);
                              told.list.push_back(r);
                              return true;
                            };
                          }},
        KillDuringRestore{"before_it_did",
                          [](ServiceFixture& fx, RestoresTold&, const fs::path& killed) {
                            fx.store().interrupt = [&fx, killed](std::string_view point) -> Status {
                              if (point == "restore_before_rename") {
                                copy_folder(fx.folder(), killed);
                              }
                              return {};
                            };
                          }},
        KillDuringRestore{
            "after_a_save_while_no_page_was_there",
            [](ServiceFixture& fx, RestoresTold&, const fs::path&) {
              fx.store().restored_from_backup = [](const BackupRestored&) { return false; };
            },
            [](ServiceFixture& fx, const std::string& restored, const fs::path& killed) {
              auto data = *records::from_text<records::GroupsData>(restored);
              data.groups[0].name = "Roof after";
              fx.clock().advance(1s);
              EXPECT_TRUE(fx.store().save_groups_file(data));
              copy_folder(fx.folder(), killed);
              return records::to_indented(data);
            }}),
    [](const auto& param_info) { return param_info.param.name; });

// Opens `path` for writing once `limit` has passed without `release()`: a load that
// opened a FIFO there to read it waits for a writer, and one then comes, so that the test
// fails instead of hanging.
class FifoWaitGuard {
 public:
  explicit FifoWaitGuard(fs::path path, std::chrono::seconds limit = 10s)
      : writer_([this, path = std::move(path), limit] {
          std::unique_lock lock(mutex_);
          if (released_cv_.wait_for(lock, limit, [&] { return released_; })) return;
          ADD_FAILURE() << "a load waited on the FIFO";
          ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        }) {}
  ~FifoWaitGuard() { release(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      released_cv_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::thread writer_;
};

// Whatever someone else makes of the note a restore leaves (touched, its mode changed, an
// old copy put back, other text, a FIFO) tells no restore that did not happen, now or at the
// next start, and never holds up a load.
struct NoteChange {
  std::string name;
  // Changes the note at `note`; `copy` is the note as the restore wrote it.
  std::function<void(const fs::path& note, const std::string& copy)> change;
};

void PrintTo(const NoteChange& c, std::ostream* os) { *os << c.name; }

class RestoreNoteChanged : public ::testing::TestWithParam<NoteChange> {};

TEST_P(RestoreNoteChanged, TellsNoRestoreThatDidNotHappen) {
  ServiceFixture fx;
  ASSERT_TRUE(fx.service().ensure_groups_key());
  const fs::path note = fx.folder() / "groups.groupsdb.enc.last-restore";
  save_twice(fx, 1s);
  ASSERT_TRUE(write_test_file(fx.file(), "garbage!"));
  std::string copy;
  std::vector<BackupRestored> told;
  fx.store().restored_from_backup = [&](const BackupRestored& r) {
    copy = *read_whole_file(note);
    told.push_back(r);
    return true;
  };
  fx.clock().advance(10s);
  ASSERT_TRUE(fx.store().load_groups_file());
  ASSERT_EQ(told.size(), 1u);

  GetParam().change(note, copy);
  // Another program then writes groups of its own.
  const std::string theirs(k_empty_groups_text);
  ASSERT_TRUE(
      write_test_file(fx.file(), *encrypt_groups_data(fx.service().keys().current(), theirs)));
  FifoWaitGuard guard(note);
  fx.clock().advance(10s);
  EXPECT_EQ(*fx.store().load_groups_file(), theirs);
  fx.clock().advance(10s);
  fx.restart();
  fx.store().restored_from_backup = [&](const BackupRestored& r) {
    told.push_back(r);
    return true;
  };
  ASSERT_TRUE(fx.service().ensure_groups_key());
  EXPECT_EQ(*fx.store().load_groups_file(), theirs);
  EXPECT_TRUE(get_groups(fx.service()));
  guard.release();
  EXPECT_EQ(told.size(), 1u) << "told of a restore that did not happen";
}

INSTANTIATE_TEST_SUITE_P(
    Groups, RestoreNoteChanged,
    ::testing::Values(NoteChange{"touched_and_its_mode_changed",
                                 [](const fs::path& note, const std::string&) {
                                   if (!file_exists(note)) std::ofstream{note};
                                   ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), nullptr, 0), 0);
                                   ASSERT_EQ(::chmod(note.c_str(), 0644), 0);
                                 }},
                      NoteChange{"copied_back",
                                 [](const fs::path& note, const std::string& copy) {
                                   ASSERT_TRUE(write_test_file(note, copy));
                                 }},
                      NoteChange{"other_text",
                                 [](const fs::path& note, const std::string&) {
                                   ASSERT_TRUE(write_test_file(
                                       note, "groups.groupsdb.enc.20250314080001.bak\nmade up\n\n" +
                                                 std::string(64, '0') + "\n"));
                                 }},
                      NoteChange{"a_fifo",
                                 [](const fs::path& note, const std::string&) {
                                   fs::remove(note);
                                   ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0);
                                 }}),
    [](const auto& param_info) { return param_info.param.name; });

// A FIFO put in the groups file's place from outside is not read (a read would wait for a
// writer that never comes): it is set aside like any file that holds no groups, and the
// newest backup takes its place.
TEST(GroupsFileReplacedByAFifo, IsSetAsideWithoutWaitingAndTheBackupComesBack) {
  ServiceFixture fx;
  ASSERT_TRUE(fx.service().ensure_groups_key());
  const std::string first = save_twice(fx, 1s).first;
  RestoresTold told(fx.store());
  fs::remove(fx.file());
  ASSERT_EQ(::mkfifo(fx.file().c_str(), 0600), 0);
  FifoWaitGuard guard(fx.file());
  fx.clock().advance(10s);
  const auto restored = fx.store().load_groups_file();
  guard.release();
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, first);
  EXPECT_EQ(told.list.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(fx.file()));
  const auto names = names_in(fx.folder());
  const auto aside = std::find_if(names.begin(), names.end(), [](const auto& n) {
    return n.starts_with("groups.groupsdb.enc.unreadable-");
  });
  ASSERT_NE(aside, names.end());
  EXPECT_TRUE(fs::is_fifo(fx.folder() / *aside));
}

// A write-back that something in its way stopped (a folder under its temporary name, from
// another program) is made at the next load once that is gone: the groups the console held
// come back, and nothing is told, since nothing was lost.
TEST(GroupsFileWithoutABackup, AWriteBackStoppedOnItsWayIsMadeAtTheNextLoad) {
  ServiceFixture fx;
  ASSERT_TRUE(fx.service().ensure_groups_key());
  RestoresTold told(fx.store());
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  ASSERT_EQ(backups_in(fx.folder()), 0u);
  const fs::path in_the_way = fx.folder() / "groups.groupsdb.enc.restore.tmp";
  fs::create_directories(in_the_way / "inside");
  {
    const int fd = ::open(fx.file().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 10), 0);
    ::close(fd);
  }
  fx.clock().advance(10s);
  EXPECT_FALSE(fx.store().load_groups_file());
  ASSERT_FALSE(file_exists(fx.file()));

  fs::remove_all(in_the_way);
  fx.clock().advance(10s);
  const auto loaded = fx.store().load_groups_file();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, golden("groups.json"));
  EXPECT_TRUE(told.list.empty()) << "nothing was lost";
  fx.restart();
  ASSERT_TRUE(fx.service().ensure_groups_key());
  EXPECT_EQ(*fx.store().load_groups_file(), golden("groups.json"));
}

// Where the file system has no hard links, the backup is a copy of the replaced bytes.
TEST_F(GroupsFile, WithoutHardLinksTheBackupIsACopyOfTheBytesASaveReplaced) {
  fx.store().hard_link = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::operation_not_permitted);  // what vfat answers
  };
  auto data = sample_groups();
  ASSERT_TRUE(fx.store().save_groups_file(data));
  const std::string replaced = *read_whole_file(fx.file());
  fx.clock().advance(1s);
  data.groups[1].name = "Plant 1";
  ASSERT_TRUE(fx.store().save_groups_file(data));
  const auto backup = fx.folder() / "groups.groupsdb.enc.20250314080001.bak";
  ASSERT_TRUE(file_exists(backup)) << "no backup was made";
  EXPECT_EQ(*read_whole_file(backup), replaced);
  EXPECT_EQ(fs::hard_link_count(backup), 1u);
  EXPECT_EQ(fs::status(backup).permissions(), fs::perms(0600));
  expect_no_backup_is_the_file(fx);
}

TEST_F(GroupsFile, RestoreSkipsABackupNoKeyOpens) {
  auto data = sample_groups();
  ASSERT_TRUE(fx.store().save_groups_file(data));
  fx.clock().advance(1s);
  ASSERT_TRUE(fx.store().save_groups_file(records::GroupsData{}));
  // A newer backup that no key opens is passed over.
  fx.clock().advance(1s);
  ASSERT_TRUE(write_test_file(fx.folder() / "groups.groupsdb.enc.20250314080100.bak", "bm90"));
  ASSERT_TRUE(write_test_file(fx.file(), "garbage!"));
  fx.clock().advance(10s);
  const auto restored = *fx.store().load_groups_file();
  EXPECT_EQ(restored, records::to_indented(data));
  const auto names = names_in(fx.folder());
  const auto aside = std::find_if(names.begin(), names.end(), [](const auto& n) {
    return n.starts_with("groups.groupsdb.enc.unreadable-");
  });
  ASSERT_NE(aside, names.end());
  EXPECT_EQ(*read_whole_file(fx.folder() / *aside), "garbage!");
  // The restored file is sealed again under the current key.
  EXPECT_EQ(*decrypt_groups_data(fx.service().keys().current(), *read_whole_file(fx.file())),
            restored);
}

// An unusable file without a usable backup: every load fails, saying where the file was
// kept, across restarts, and never writes a groups file; it ends when the user acts.
struct SetAsideCase {
  std::string name;
  // The user's action; answers where the set-aside bytes lie afterwards.
  std::function<fs::path(ServiceFixture&, const fs::path& aside)> act;
  std::string answer_after;
};

void PrintTo(const SetAsideCase& c, std::ostream* os) { *os << c.name; }

class SetAside : public ::testing::TestWithParam<SetAsideCase> {};

TEST_P(SetAside, FailureStaysTheAnswerUntilTheUserActs) {
  ServiceFixture fx;
  ASSERT_TRUE(fx.service().ensure_groups_key());
  ASSERT_TRUE(write_test_file(fx.file(), "{\"groups\": 7}"));
  auto first = fx.store().load_groups_file();
  ASSERT_FALSE(first);
  const auto at = first.error().find(fx.folder().string() + "/groups.groupsdb.enc.unreadable-");
  ASSERT_NE(at, std::string::npos) << first.error();
  const fs::path aside(first.error().substr(at, first.error().find(". ", at) - at));
  EXPECT_EQ(*read_whole_file(aside), "{\"groups\": 7}");
  for (int run = 0; run < 2; ++run) {
    fx.clock().advance(10s);
    EXPECT_EQ(fx.store().load_groups_file().error(), first.error());
    EXPECT_FALSE(file_exists(fx.file())) << "a load wrote a groups file";
    fx.restart();
    ASSERT_TRUE(fx.service().ensure_groups_key());
  }
  const fs::path kept = GetParam().act(fx, aside);
  EXPECT_EQ(*fx.store().load_groups_file(), GetParam().answer_after);
  EXPECT_EQ(*read_whole_file(kept), "{\"groups\": 7}");
}

INSTANTIATE_TEST_SUITE_P(
    Groups, SetAside,
    ::testing::Values(SetAsideCase{"a_save_replaces_it",
                                   [](ServiceFixture& fx, const fs::path& aside) {
                                     EXPECT_TRUE(save_groups(fx.service(), sample_groups()));
                                     return aside;
                                   },
                                   golden("groups.json")},
                      SetAsideCase{"moving_the_file_away_starts_over",
                                   [](ServiceFixture& fx, const fs::path& aside) {
                                     const auto kept = fx.folder().parent_path() / "kept-elsewhere";
                                     fs::rename(aside, kept);
                                     return kept;
                                   },
                                   std::string(k_empty_groups_text)},
                      SetAsideCase{"a_usable_backup_restores",
                                   [](ServiceFixture& fx, const fs::path& aside) {
                                     EXPECT_TRUE(write_test_file(
                                         fx.folder() / "groups.groupsdb.enc.20250101000000.bak",
                                         *encrypt_groups_data(fx.service().keys().current(),
                                                              golden("groups.json"))));
                                     return aside;
                                   },
                                   golden("groups.json")}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(GroupsFolder, StartUpRemovesStaleTemporaryFilesAndStoreFilesStayPrivate) {
  ServiceFixture fx;
  fs::create_directories(fx.folder() / "credentials");
  const std::string secret(64, 'a');
  // What killed writes left, among files that are not ours to remove.
  const std::vector<std::string> stale = {"groups.groupsdb.enc.tmp",
                                          "groups.groupsdb.enc.20250101000000.bak.tmp",
                                          "groups.groupsdb.enc.restore.tmp",
                                          "group-key.bin.write.tmp",
                                          ".group-key.bin.tmp-Zz09Ab",
                                          ".groups.groupsdb.enc.last-restore.tmp-Ab12Cd",
                                          "credentials/" + secret + ".secret.write.tmp"};
  const std::vector<std::string> kept = {"groups.groupsdb.enc.notes", "mine.tmp",
                                         "credentials/mine.tmp"};
  for (const auto& name : stale) ASSERT_TRUE(write_test_file(fx.folder() / name, "partial"));
  for (const auto& name : kept) ASSERT_TRUE(write_test_file(fx.folder() / name, "mine"));
  fs::permissions(fx.folder() / "groups.groupsdb.enc.tmp", fs::perms(0666));
  ASSERT_TRUE(fx.service().ensure_groups_key());
  for (const auto& name : stale) EXPECT_FALSE(file_exists(fx.folder() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(file_exists(fx.folder() / name)) << name;
  // A leftover under the save's temporary name never lends the file its mode.
  ASSERT_TRUE(write_test_file(fx.folder() / "groups.groupsdb.enc.tmp", "partial"));
  fs::permissions(fx.folder() / "groups.groupsdb.enc.tmp", fs::perms(0666));
  ASSERT_TRUE(fx.store().save_groups_file(sample_groups()));
  for (const auto& entry : fs::directory_iterator(fx.folder())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(entry.status().permissions(), fs::perms(0600)) << entry.path();
    EXPECT_NE(entry.path().filename(), "groups.groupsdb.enc.tmp");
  }
}

TEST(GroupsFileWithoutKey, LoadFailsAndLeavesTheFileAlone) {
  ServiceFixture fx;
  fs::create_directories(fx.folder());
  ASSERT_TRUE(write_test_file(fx.file(), "c2VhbGVkIGJ5IGFub3RoZXIga2V5IGF0IGFsbA=="));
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
  ASSERT_TRUE(write_test_file(fx.folder() / "group-key.bin",
                              std::string_view(reinterpret_cast<const char*>(old_key.data()), 32)));
  {
    KeyCell k;
    k.fill(old_key);
    ASSERT_TRUE(write_test_file(fx.file(), *encrypt_groups_data(k, golden("groups.json"))));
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
