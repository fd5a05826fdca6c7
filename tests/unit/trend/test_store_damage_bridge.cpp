// The trend databases when their files are damaged, or sound but out of reach, through the
// loopback bridge: damage anywhere in a file (found while opening it, or by a later command)
// sets the file aside byte for byte, a new one takes its place and the page is told where
// the old one lies; a file that is only locked, read-only or on a full disk stays where it is
// and the command says why.

#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/vfs.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <regex>

#include "core/sqlite.hpp"
#include "history/history_state.hpp"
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

// Two consoles on one data folder: the other one meets damage in the trend database and sets
// it aside, making a new one in its place (or leaving nothing there yet). This console's next
// command works on the file now at the path: what it writes is where the next start finds it,
// and the copy set aside keeps its bytes. A removal by an id read from the old file is refused.
// A command's value, or its error text.
using Call = std::function<json(const std::string& cmd, json args)>;

struct CommandAfterSetAside {
  const char* what;
  std::function<json(const Call& call, const std::string& csv)> run;
  json answer;  // null: the names of the files in the database at the path
  // The files in the database at the path afterwards, after those the other console left.
  std::vector<std::string> added;
  bool emptied = false;
};

const CommandAfterSetAside k_after_set_aside[] = {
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
     "The imported files changed: another console set the trend database aside and a new one "
     "is in use. Refresh the list and try again.",
     {}},
};

void PrintTo(const CommandAfterSetAside& command, std::ostream* out) { *out << command.what; }

class OtherConsoleSetsTheDatabaseAside
    : public StoreDamageTest,
      public ::testing::WithParamInterface<std::tuple<CommandAfterSetAside, bool>> {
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
};

TEST_P(OtherConsoleSetsTheDatabaseAside, ThisConsoleWritesOnlyTheFileAtThePath) {
  const auto& [command, other_made_a_new_one] = GetParam();
  EXPECT_EQ(ok("init_trend_log_db"), true);
  const auto a = write_file("a.csv", "timestamp,Supply\n2024-01-01 00:00:00,1\n");
  ASSERT_EQ(ok("import_csv_files", {{"filePaths", {a}}})[0]["success"], true);

  auto other = TrendLogState::create(history::HistoryState::create());
  ASSERT_TRUE(init_trend_databases(*other, data_folder()));
  zero_page(logs(), root_page(logs(), "trend_import_1"));
  const fs::path damaged[] = {logs()};
  ASSERT_EQ(recover_damaged_trend_stores(*other, damaged, false).size(), 1u);
  const auto aside = set_aside(logs());
  ASSERT_EQ(aside.size(), 1u);
  std::vector<std::string> theirs;
  if (other_made_a_new_one) {
    const auto b = write_file("b.csv", "timestamp,Return\n2024-01-02 00:00:00,2\n");
    auto held = other->lock_trend_log_store();
    ASSERT_TRUE(held.store);
    ASSERT_TRUE(import_trend_csv_file(*held.store, b, std::atomic<bool>(false)));
    theirs.push_back("b.csv");
  } else {
    auto held = other->lock_trend_log_store();
    held.store.reset();
    for (const char* side : {"", "-wal", "-shm"}) fs::remove(logs().string() + side);
  }
  const std::string kept = bytes_of(aside[0]);
  const std::string kept_wal = bytes_of(aside[0].string() + "-wal");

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
  EXPECT_TRUE(bytes_of(aside[0]) == kept) << "the copy set aside changed";
  EXPECT_TRUE(bytes_of(aside[0].string() + "-wal") == kept_wal) << "its write-ahead log changed";
  EXPECT_EQ(set_aside(logs()), aside);
}

INSTANTIATE_TEST_SUITE_P(Commands, OtherConsoleSetsTheDatabaseAside,
                         ::testing::Combine(::testing::ValuesIn(k_after_set_aside),
                                            ::testing::Bool()),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).what) +
                                  (std::get<1>(test.param) ? "_NewDatabaseThere" : "_NothingThere");
                         });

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

// A 1 MiB tmpfs over `folder` with the stores copied in; none where mounting is not allowed.
std::shared_ptr<Mount> mount_copy(const fs::path& folder) {
  const fs::path kept = folder.string() + ".kept";
  fs::rename(folder, kept);
  fs::create_directories(folder);
  const std::string options = "size=" + std::to_string(k_mount_bytes);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return nullptr;
  auto mounted = std::make_shared<Mount>(folder);
  if (!is_small_tmpfs(folder)) return nullptr;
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
       if (mounted &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
         return nullptr;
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

}  // namespace
}  // namespace corvane::trend
