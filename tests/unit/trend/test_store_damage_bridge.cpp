// The trend databases when their files are damaged, or sound but out of reach, through the
// loopback bridge: damage anywhere in a file (found while opening it, or by a later command)
// sets the file aside byte for byte, a new one takes its place and the page is told where
// the old one lies; a file that is only locked, read-only or on a full disk stays where it is
// and the command says why. A file moved, replaced or deleted from outside is followed at the
// next command: nothing is written through the old connection, and the old file is let go.

#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/vfs.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <regex>

#include <fmt/format.h>

#include "core/sqlite.hpp"
#include "support/peers.hpp"
#include "trend/csv_file_import.hpp"
#include "trend/damaged_store_files.hpp"
#include "trend/device_trend_store.hpp"
#include "trend/trend_log_db.hpp"
#include "unit/trend/trend_bridge_fixture.hpp"

namespace corvane::trend {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes zeros over page `page` (from 1) of the database file.
void zero_page(const fs::path& path, std::int64_t page) {
  const std::string header = bytes_of(path).substr(0, 100);
  const unsigned raw =
      (static_cast<unsigned char>(header[16]) << 8) | static_cast<unsigned char>(header[17]);
  const std::int64_t size = raw == 1 ? 65536 : raw;
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * size);
  file.write(std::string(static_cast<std::size_t>(size), '\0').data(), size);
  ASSERT_TRUE(file.good()) << path;
}

std::int64_t root_page(const fs::path& path, const std::string& table) {
  auto db = Database::open(path, {.mode = OpenMode::read_only});
  EXPECT_TRUE(db);
  auto query = db->prepare("SELECT rootpage FROM sqlite_schema WHERE name = ?1");
  EXPECT_TRUE(query);
  EXPECT_TRUE(query->bind_text(1, table));
  EXPECT_EQ(query->step().value_or(StepResult::done), StepResult::row) << table;
  return query->column_int64(0);
}

std::string regex_quoted(const fs::path& path) {
  return std::regex_replace(path.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The copies of `path` set aside beside it (without their side files).
std::vector<fs::path> set_aside(const fs::path& path) {
  const std::regex name(regex_quoted(path.filename()) + R"(\.unreadable-\d{14}(-\d+)?)");
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    if (std::regex_match(entry.path().filename().string(), name)) found.push_back(entry.path());
  return found;
}

// What the page is told of `path` set aside, whatever SQLite's reason.
std::regex notice_for(const std::string& what, const fs::path& path) {
  return std::regex(
      what + " " + regex_quoted(path) + R"( could not be read \(.+\)\. It was kept unchanged as )" +
      regex_quoted(path) + R"(\.unreadable-\d{14}; a new empty one was made in its place\.)");
}

constexpr char k_logs_file[] = "trend_logs.sqlite";

class StoreDamageTest : public testing::TrendBridgeTest {
 protected:
  fs::path logs() const { return data_folder() / k_logs_file; }
  fs::path device() const { return data_folder() / k_device_trend_file_name; }

  // Both databases as an earlier run left them, the trend database with one imported file.
  void make_sound_stores() {
    fs::create_directories(data_folder());
    {
      auto store = open_trend_db(logs());
      ASSERT_TRUE(store);
      ASSERT_TRUE(store->connection().exec(
          "INSERT INTO imported_files (filename, file_size) VALUES ('a.csv', 10)"));
      checkpoint_trend_db(*store);
    }
    ASSERT_TRUE(init_device_trend_schema(device()));
  }

  // The device store holding one chunk of `unit-a`, written as an import would.
  void fill_device_store() {
    auto db = Database::open(device());
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("INSERT INTO imported_trend_chunks VALUES ('unit-a', 'a.bin', 1, 0, 1000, 1, "
                 "NULL, 'a.bin'); INSERT INTO trend_rollup VALUES (1, 0, 0, 1.0, 10, 2.0);"));
  }

  json device_query() {
    return {{"request",
             {{"device_id", "unit-a"},
              {"ip_address", "127.0.0.1"},
              {"topics", {"Supply"}},
              {"start_epoch_ms", 0},
              {"end_epoch_ms", 1000}}}};
  }

  // The page was told `told` of `path`, the old bytes lie under the name it gives, and the
  // store works again, empty.
  void expect_set_aside(const std::string& told, const fs::path& path, const std::string& damaged) {
    const bool logs_file = path == logs();
    EXPECT_TRUE(std::regex_match(
        told, notice_for(logs_file ? "The trend database" : "The device trend store", path)))
        << told;
    const auto aside = set_aside(path);
    ASSERT_EQ(aside.size(), 1u) << path;
    EXPECT_NE(told.find(aside[0].string()), std::string::npos) << told;
    EXPECT_EQ(bytes_of(aside[0]), damaged);
    if (logs_file) {
      // Its write-ahead log went with it.
      EXPECT_TRUE(fs::exists(aside[0].string() + "-wal"));
      EXPECT_EQ(ok("get_imported_files"), json::array());
    } else {
      EXPECT_EQ(ok("query_device_trend_data", device_query())[0]["data"], json::array());
      EXPECT_EQ(ok("clear_device_trend_data", {{"deviceId", "unit-a"}}), true);
    }
  }
};

// A page below the first written over: the open reads it, or drops it (the device store
// is emptied at every start), and sets the file aside.
struct PageCase {
  const char* file;
  std::int64_t page;
};

class StartUpWithADamagedPage : public StoreDamageTest,
                                public ::testing::WithParamInterface<PageCase> {};

TEST_P(StartUpWithADamagedPage, SetsTheFileAsideAndBeginsANewOne) {
  make_sound_stores();
  const auto path = data_folder() / GetParam().file;
  zero_page(path, GetParam().page);
  const std::string damaged = bytes_of(path);

  const json told = ok("init_trend_log_db");
  ASSERT_TRUE(told.is_string()) << told.dump();
  expect_set_aside(told, path, damaged);
  EXPECT_EQ(ok("init_trend_log_db"), true);  // told once
}

INSTANTIATE_TEST_SUITE_P(
    BelowTheFirstPage, StartUpWithADamagedPage,
    ::testing::Values(PageCase{k_logs_file, 2}, PageCase{k_device_trend_file_name, 2},
                      PageCase{k_device_trend_file_name, 3}, PageCase{k_device_trend_file_name, 4},
                      PageCase{k_device_trend_file_name, 5}, PageCase{k_device_trend_file_name, 6}),
    [](const auto& test) {
      return fs::path(test.param.file).stem().string() + "_page" + std::to_string(test.param.page);
    });

// A file damaged while the console has it open: the command that meets the damage sets it
// aside and says where it went; the next one works on a new database.
TEST_F(StoreDamageTest, DamageMetByALaterCommandSetsTheFileAside) {
  const struct {
    std::string store;
    std::function<fs::path()> damage;
    std::function<std::string()> meet;
  } cases[] = {
      {k_logs_file,
       [&] {
         const auto csv = write_file("a.csv",
                                     "timestamp,Supply\n2024-01-01 00:00:00,1\n"
                                     "2024-01-01 01:00:00,2\n");
         EXPECT_EQ(ok("import_csv_files", {{"filePaths", {csv}}})[0]["success"], true);
         zero_page(logs(), root_page(logs(), "trend_import_1"));
         return logs();
       },
       [&] {
         return error("query_trend_data", {{"request",
                                            {{"column_names", {"Supply"}},
                                             {"start_time", "2024-01-01 00:00:00"},
                                             {"end_time", "2024-01-02 00:00:00"}}}});
       }},
      {k_device_trend_file_name,
       [&] {
         fill_device_store();
         // The index the device's chunk lookup reads.
         zero_page(device(), root_page(device(), "sqlite_autoindex_imported_trend_chunks_1"));
         return device();
       },
       [&] {
         return error("clear_device_trend_data", {{"deviceId", "unit-a"}});
       }},
  };
  EXPECT_EQ(ok("init_trend_log_db"), true);
  for (const auto& one : cases) {
    SCOPED_TRACE(one.store);
    const fs::path path = one.damage();
    const std::string damaged = bytes_of(path);
    expect_set_aside(one.meet(), path, damaged);
  }
}

// A note of damage is only a hint (it may come from a reader of a file set aside since): a
// store whose file a fresh look finds sound is left as it is.
TEST_F(StoreDamageTest, ANoteOfDamageInASoundFileMovesNothing) {
  EXPECT_EQ(ok("init_trend_log_db"), true);
  const auto csv = write_file("a.csv", "timestamp,Supply\n2024-01-01 00:00:00,1\n");
  EXPECT_EQ(ok("import_csv_files", {{"filePaths", {csv}}})[0]["success"], true);
  const fs::path noted[] = {logs(), device()};
  EXPECT_EQ(recover_damaged_trend_stores(*state, noted, true), std::vector<std::string>());
  EXPECT_EQ(set_aside(logs()), std::vector<fs::path>());
  EXPECT_EQ(set_aside(device()), std::vector<fs::path>());
  EXPECT_EQ(ok("get_imported_files").size(), 1u);
}

// The trend database changed from outside while the console runs (a user, a sync or a
// clean-up tool): moved away or deleted, with or without another database put in its place.
class ChangedFromOutsideTest : public StoreDamageTest {
 protected:
  // The file names the database at the path lists, as the next start reads them.
  std::vector<std::string> listed_at_path() {
    auto store = open_trend_reader(logs());
    EXPECT_TRUE(store);
    std::vector<std::string> names;
    if (!store) return names;
    auto files = list_imported_files(*store);
    EXPECT_TRUE(files);
    if (!files) return names;
    for (const auto& file : *files) names.push_back(file.filename);
    std::sort(names.begin(), names.end());
    return names;
  }

  // A trend database made outside the data folder holding `files` (one row each), to be put
  // in the console's place. With `side_files` its write-ahead log and shared memory stay
  // beside it, as in a copy taken while a connection had it open.
  fs::path make_replacement(const std::vector<std::string>& files, bool side_files = false) {
    const fs::path path = temp.path() / "replacement" / k_logs_file;
    fs::create_directories(path.parent_path());
    auto store = open_trend_db(path);
    EXPECT_TRUE(store);
    if (!store) return path;
    for (const auto& name : files) {
      const auto csv = write_file(name, "timestamp,Other\n2024-02-01 00:00:00,9\n");
      EXPECT_TRUE(import_trend_csv_file(*store, csv, std::atomic<bool>(false))) << name;
    }
    checkpoint_trend_db(*store);
    if (side_files) store->connection().leave_wal_on_close();
    return path;
  }

  // Renames the files of the database at `from` to `to`, as a file manager moves them.
  static void move_database(const fs::path& from, const fs::path& to) {
    for (const char* side : {"", "-wal", "-shm"})
      if (fs::exists(from.string() + side)) fs::rename(from.string() + side, to.string() + side);
  }
};

// The next command works on the file now at the path: what it writes is where the next start
// finds it, and the copy moved away keeps its bytes. A removal by an id read from the old
// file is refused.
// A command's value, or its error text.
using Call = std::function<json(const std::string& cmd, json args)>;

struct CommandAfterMove {
  const char* what;
  std::function<json(const Call& call, const std::string& csv)> run;
  json answer;  // null: the names of the files in the database at the path
  // The files in the database at the path afterwards, after those put there from outside.
  std::vector<std::string> added;
  bool emptied = false;
};

constexpr char k_imported_files_changed[] =
    "The imported files changed: the trend database was replaced and a new one is in use. "
    "Refresh the list and try again.";

const CommandAfterMove k_after_move[] = {
    {"import_csv_file",
     [](const Call& call, const std::string& csv) {
       return call("import_csv_file", {{"filePath", csv}})["success"];
     },
     true,
     {"c.csv"}},
    {"import_csv_files",
     [](const Call& call, const std::string& csv) {
       return call("import_csv_files", {{"filePaths", {csv}}})[0]["success"];
     },
     true,
     {"c.csv"}},
    {"clear_trend_data",
     [](const Call& call, const std::string&) { return call("clear_trend_data", {}); },
     true,
     {},
     true},
    {"get_imported_files",
     [](const Call& call, const std::string&) {
       json names = json::array();
       for (const auto& file : call("get_imported_files", {})) names.push_back(file["filename"]);
       return names;
     },
     nullptr,
     {}},
    {"remove_imported_file",
     [](const Call& call, const std::string&) {
       return call("remove_imported_file", {{"fileId", 1}});
     },
     k_imported_files_changed,
     {}},
};

void PrintTo(const CommandAfterMove& command, std::ostream* out) { *out << command.what; }

class DatabaseMovedAway : public ChangedFromOutsideTest,
                          public ::testing::WithParamInterface<std::tuple<CommandAfterMove, bool>> {
};

TEST_P(DatabaseMovedAway, TheNextCommandWritesOnlyTheFileAtThePath) {
  const auto& [command, another_put_there] = GetParam();
  EXPECT_EQ(ok("init_trend_log_db"), true);
  const auto a = write_file("a.csv", "timestamp,Supply\n2024-01-01 00:00:00,1\n");
  ASSERT_EQ(ok("import_csv_files", {{"filePaths", {a}}})[0]["success"], true);

  fs::create_directories(temp.path() / "moved");
  const fs::path moved = temp.path() / "moved" / k_logs_file;
  move_database(logs(), moved);
  std::vector<std::string> theirs;
  if (another_put_there) {
    move_database(make_replacement({"b.csv"}), logs());
    theirs.push_back("b.csv");
  }
  const std::string kept = bytes_of(moved);
  const std::string kept_wal = bytes_of(moved.string() + "-wal");

  const auto c = write_file("c.csv", "timestamp,Supply\n2024-01-03 00:00:00,3\n");
  const Call call = [this](const std::string& cmd, json args) {
    json reply = client.call(cmd, std::move(args));
    return reply["ok"] == true ? reply["value"] : reply["error"];
  };
  const json answered = command.run(call, c);
  std::vector<std::string> expected = command.emptied ? std::vector<std::string>() : theirs;
  expected.insert(expected.end(), command.added.begin(), command.added.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(answered, command.answer.is_null() ? json(expected) : command.answer);
  EXPECT_EQ(listed_at_path(), expected);
  EXPECT_TRUE(bytes_of(moved) == kept) << "the copy moved away changed";
  EXPECT_TRUE(bytes_of(moved.string() + "-wal") == kept_wal) << "its write-ahead log changed";
}

INSTANTIATE_TEST_SUITE_P(Commands, DatabaseMovedAway,
                         ::testing::Combine(::testing::ValuesIn(k_after_move), ::testing::Bool()),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).what) +
                                  (std::get<1>(test.param) ? "_AnotherPutThere" : "_NothingThere");
                         });

// The page's ids come from the list it read: after the database was replaced, id 1 may name
// another import in the new one. Whichever command opens the new database first, a removal
// by such an id is refused, and works again once the list was read from the new database.
class RemovalAfterTheDatabaseWasReplaced : public ChangedFromOutsideTest,
                                           public ::testing::WithParamInterface<const char*> {};

TEST_P(RemovalAfterTheDatabaseWasReplaced, IsRefusedUntilTheListIsReadAgain) {
  EXPECT_EQ(ok("init_trend_log_db"), true);
  const auto mine = write_file("mine0.csv", "timestamp,Supply\n2024-01-01 00:00:00,1\n");
  ASSERT_EQ(ok("import_csv_files", {{"filePaths", {mine}}})[0]["success"], true);
  const json listed = ok("get_imported_files");
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(listed[0]["id"], 1);
  // Only the main file, as a sync tool writes it: the old side files stay.
  fs::rename(make_replacement({"foreign0.csv"}), logs());

  client.call(GetParam(), GetParam() == std::string("remove_imported_file")
                              ? json{{"fileId", 1}}
                              : json::object());  // the first to meet the new file
  EXPECT_EQ(error("remove_imported_file", {{"fileId", 1}}), k_imported_files_changed);
  EXPECT_EQ(listed_at_path(), std::vector<std::string>{"foreign0.csv"});

  const json relisted = ok("get_imported_files");
  ASSERT_EQ(relisted.size(), 1u);
  EXPECT_EQ(relisted[0]["filename"], "foreign0.csv");
  EXPECT_EQ(ok("remove_imported_file", {{"fileId", relisted[0]["id"]}}), true);
  EXPECT_EQ(listed_at_path(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(FirstCommand, RemovalAfterTheDatabaseWasReplaced,
                         ::testing::Values("get_trend_columns", "get_total_storage_size",
                                           "get_file_data_source", "remove_imported_file"),
                         [](const auto& test) { return std::string(test.param); });

// A sound database that cannot be opened now (locked, read-only, a full disk) is never
// taken for a damaged one: it stays where it is, byte for byte, and set-up says why.
struct OutOfReach {
  const char* cause;
  // Makes the cause over the sound stores in `folder`; answers what holds it, if anything.
  std::function<std::shared_ptr<void>(const fs::path& folder)> make;
  const char* error;  // "{folder}" stands for the data folder
};

// A small tmpfs mounted over a folder, unmounted when it goes.
class Mount {
 public:
  explicit Mount(fs::path folder) : folder_(std::move(folder)) {}
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount() { ::umount2(folder_.c_str(), MNT_DETACH); }

 private:
  fs::path folder_;
};

constexpr std::size_t k_mount_bytes = 1 << 20;

bool is_small_tmpfs(const fs::path& folder) {
  struct statfs info {};
  return ::statfs(folder.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC &&
         static_cast<std::uint64_t>(info.f_blocks) * info.f_bsize <= k_mount_bytes;
}

// A 1 MiB tmpfs over `folder`, hiding what lies there (files held open stay open beneath);
// none where mounting is not allowed.
std::shared_ptr<Mount> mount_over(const fs::path& folder) {
  const std::string options = "size=" + std::to_string(k_mount_bytes);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return nullptr;
  auto mounted = std::make_shared<Mount>(folder);
  if (!is_small_tmpfs(folder)) return nullptr;
  return mounted;
}

// The file system over `folder` made read-only, or writable again.
bool remount(const fs::path& folder, bool read_only) {
  return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | (read_only ? MS_RDONLY : 0),
                 nullptr) == 0;
}

// A 1 MiB tmpfs over `folder` with the stores copied in; none where mounting is not allowed.
std::shared_ptr<Mount> mount_copy(const fs::path& folder) {
  const fs::path kept = folder.string() + ".kept";
  fs::rename(folder, kept);
  fs::create_directories(folder);
  auto mounted = mount_over(folder);
  if (mounted)
    for (const auto& entry : fs::directory_iterator(kept)) fs::copy(entry.path(), folder);
  return mounted;
}

// Fills the small tmpfs over `folder` to its last block, never writing more than it holds.
void fill(const fs::path& folder) {
  ASSERT_TRUE(is_small_tmpfs(folder));
  std::ofstream filler(folder / "filler", std::ios::binary);
  filler.rdbuf()->pubsetbuf(nullptr, 0);
  const std::string block(512, 'x');
  for (std::size_t written = 0; written < k_mount_bytes && filler.write(block.data(), 512);)
    written += block.size();
}

const OutOfReach k_out_of_reach[] = {
    {"locked by another connection",
     [](const fs::path& folder) -> std::shared_ptr<void> {
       auto db = std::make_shared<Database>(*Database::open(folder / k_logs_file));
       EXPECT_TRUE(db->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"));
       return db;
     },
     "Failed to initialize database: database is locked"},
    {"locked by another process",
     [](const fs::path& folder) -> std::shared_ptr<void> {
       auto holder = std::make_shared<corvane::testing::PeerProcess>(
           std::vector<std::string>{"/usr/bin/python3", "-c",
                                    "import sqlite3, sys, threading\n"
                                    "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                    "db.execute('PRAGMA locking_mode=EXCLUSIVE')\n"
                                    "db.execute('BEGIN EXCLUSIVE')\n"
                                    "print('ready', flush=True)\n"
                                    "threading.Event().wait()\n",
                                    (folder / k_logs_file).string()});
       holder->wait_ready("the lock holder");
       return holder;
     },
     "Failed to initialize database: database is locked"},
    {"on a read-only file system",
     [](const fs::path& folder) -> std::shared_ptr<void> {
       auto mounted = mount_copy(folder);
       if (mounted && !remount(folder, true)) return nullptr;
       return mounted;
     },
     "Failed to initialize database: unable to open database file: {folder}: Read-only file "
     "system (os error 30)"},
    {"on a full disk",
     [](const fs::path& folder) -> std::shared_ptr<void> {
       auto mounted = mount_copy(folder);
       if (mounted) fill(folder);
       return mounted;
     },
     "Failed to initialize database: disk I/O error: {folder}: No space left on device (os "
     "error 28)"},
};

class IntactStoreOutOfReach : public StoreDamageTest,
                              public ::testing::WithParamInterface<OutOfReach> {};

TEST_P(IntactStoreOutOfReach, StaysWhereItIsAndSetUpSaysWhy) {
  make_sound_stores();
  std::map<fs::path, std::string> before;
  for (const auto& path : {logs(), device()}) before[path] = bytes_of(path);
  auto held = GetParam().make(data_folder());
  if (!held) GTEST_SKIP() << "cannot make a file system here: " << std::strerror(errno);

  std::string expected = GetParam().error;
  if (const auto at = expected.find("{folder}"); at != std::string::npos)
    expected.replace(at, 8, data_folder().string());
  EXPECT_EQ(error("init_trend_log_db"), expected);
  for (const auto& [path, bytes] : before) {
    EXPECT_EQ(bytes_of(path), bytes) << path;
    EXPECT_EQ(set_aside(path), std::vector<fs::path>()) << path;
  }
  EXPECT_EQ(error("get_imported_files"), "Database not initialized. Call init_trend_log_db first.");
}

INSTANTIATE_TEST_SUITE_P(Causes, IntactStoreOutOfReach, ::testing::ValuesIn(k_out_of_reach),
                         [](const auto& test) {
                           std::string name = test.param.cause;
                           std::erase_if(name, [](char c) { return !std::isalnum(c); });
                           return name;
                         });

// A database replaced while its folder takes no writes: the console does not settle on a
// connection that can only read it (as it gets when the copy brought its side files along)
// nor on a failed open; it says what to do, and once the folder takes writes again the next
// command opens the file there and writes into it.
class ReplacedInAReadOnlyFolder : public ChangedFromOutsideTest,
                                  public ::testing::WithParamInterface<bool> {};

TEST_P(ReplacedInAReadOnlyFolder, TheNextCommandOnceItTakesWritesWritesThere) {
  EXPECT_EQ(ok("init_trend_log_db"), true);
  const auto mine = write_file("mine0.csv", "timestamp,Supply\n2024-01-01 00:00:00,1\n");
  ASSERT_EQ(ok("import_csv_file", {{"filePath", mine}})["success"], true);
  const fs::path replacement = make_replacement({"foreign0.csv"}, GetParam());
  // The console's files lie beneath, still open; another database in their place.
  auto mounted = mount_over(data_folder());
  if (!mounted) GTEST_SKIP() << "cannot make a file system here: " << std::strerror(errno);
  for (const char* side : {"", "-wal", "-shm"})
    if (fs::exists(replacement.string() + side))
      fs::copy_file(replacement.string() + side, logs().string() + side);
  ASSERT_TRUE(remount(data_folder(), true)) << std::strerror(errno);

  const auto c = write_file("c.csv", "timestamp,Supply\n2024-01-03 00:00:00,3\n");
  const std::string refused = error("import_csv_file", {{"filePath", c}});
  EXPECT_TRUE(std::regex_match(
      refused,
      std::regex("Failed to reopen the trend database: .+: " + regex_quoted(data_folder()) +
                 R"(: Read-only file system \(os error 30\)\. Free some space or check )"
                 R"(the folder's permissions, then try again\.)")))
      << refused;
  ASSERT_TRUE(remount(data_folder(), false)) << std::strerror(errno);
  EXPECT_EQ(ok("import_csv_file", {{"filePath", c}})["success"], true);
  EXPECT_EQ(listed_at_path(), (std::vector<std::string>{"c.csv", "foreign0.csv"}));
}

INSTANTIATE_TEST_SUITE_P(Copies, ReplacedInAReadOnlyFolder, ::testing::Bool(),
                         [](const auto& test) {
                           return test.param ? "WithItsSideFiles" : "MainFileOnly";
                         });

// The files under `folder` this process holds open although they were deleted.
std::vector<std::string> deleted_files_held(const fs::path& folder) {
  std::vector<std::string> held;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(folder.string()) && target.ends_with(" (deleted)"))
      held.push_back(target);
  }
  return held;
}

// On a full disk the user deletes the trend database and its side files to make room: the
// console lets go of the deleted file at its next command, so that the room comes back,
// and goes on with a new database there.
TEST_F(ChangedFromOutsideTest, DeletingTheDatabaseOnAFullDiskGivesItsRoomBack) {
  fs::create_directories(data_folder());
  auto mounted = mount_over(data_folder());
  if (!mounted) GTEST_SKIP() << "cannot make a file system here: " << std::strerror(errno);
  EXPECT_EQ(ok("init_trend_log_db"), true);
  // Large enough that the room it frees holds a new database.
  std::string rows = "timestamp,Supply,Return\n";
  for (int minute = 0; minute < 4000; ++minute)
    rows += fmt::format("2024-01-{:02} {:02}:{:02}:00,{},{}\n", 1 + minute / 1440, minute / 60 % 24,
                        minute % 60, minute, -minute);
  ASSERT_EQ(ok("import_csv_file", {{"filePath", write_file("a.csv", rows)}})["success"], true);
  fill(data_folder());
  for (const char* side : {"", "-wal", "-shm"}) fs::remove(logs().string() + side);

  EXPECT_EQ(ok("get_imported_files"), json::array());
  EXPECT_EQ(deleted_files_held(data_folder()), std::vector<std::string>());
  const auto b = write_file("b.csv", "timestamp,Supply\n2024-01-03 00:00:00,3\n");
  EXPECT_EQ(ok("import_csv_file", {{"filePath", b}})["success"], true);
  EXPECT_EQ(listed_at_path(), std::vector<std::string>{"b.csv"});
}

}  // namespace
}  // namespace corvane::trend
