// The commands the shell answers itself: widget layouts, the text-file write, the
// local address, and that every registered handler reads only the table's keys.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/dispatcher.hpp"
#include "app/local_ip.hpp"
#include "app/popup_registry.hpp"
#include "app/shell_commands.hpp"
#include "app/text_file_write.hpp"
#include "app/widget_layouts.hpp"
#include "core/dial_guard.hpp"
#include "fake_host.hpp"
#include "host/command_table.hpp"
#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

// A path that cannot be opened gives an empty string too, so a comparison with "" says nothing
// about whether the file exists.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

records::MonitoringLayout layout(const std::string& id) { return {id, "Main", {}}; }

TEST(WidgetLayouts, IdsThatWouldLeaveTheFolderAreRefused) {
  // The NUL case passes an explicit length of 3 on both sides, because a plain literal would end
  // at the NUL and test the acceptable id "a". "C:name" holds neither a separator nor "..", so it
  // reaches a rule and a message of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Layout ID must not be empty"},
      {"a/b", "Invalid layout ID 'a/b': must not contain path separators or '..'"},
      {"a\\b", "Invalid layout ID 'a\\b': must not contain path separators or '..'"},
      {"..x", "Invalid layout ID '..x': must not contain path separators or '..'"},
      {std::string("a\0b", 3), "Invalid layout ID '" + std::string("a\0b", 3) +
                                   "': must not contain path separators or '..'"},
      {"C:name", "Invalid layout ID 'C:name': path components not allowed"},
  };
  for (const auto& [id, message] : cases) {
    const auto checked = app::check_layout_id(id);
    ASSERT_FALSE(checked) << id;
    EXPECT_EQ(checked.error(), message);
  }
  // One dot is no "..": with ".json" appended, as the save test shows, it would give the plain
  // file name "..json", which stays inside the folder.
  EXPECT_TRUE(app::check_layout_id("."));
  EXPECT_TRUE(app::check_layout_id("floor-2"));
}

TEST(WidgetLayouts, SaveLoadListAndReplace) {
  TempDir dir;
  const auto folder = dir / "data" / "layouts";
  // Neither "data" nor "layouts" exists yet: listing treats a missing folder as an empty list, and
  // the first save has to create both levels.
  EXPECT_EQ(*app::list_widget_layouts(folder), std::vector<std::string>{});
  ASSERT_TRUE(app::save_widget_layout(folder, layout("floor-2")));
  // This pins the exact bytes: two-space indentation, keys in the order id, name, widgets, an
  // empty list on one line and no final newline.
  EXPECT_EQ(read_text(folder / "floor-2.json"),
            "{\n  \"id\": \"floor-2\",\n  \"name\": \"Main\",\n  \"widgets\": []\n}");
  records::MonitoringLayout changed = layout("floor-2");
  changed.name = "Renamed";
  ASSERT_TRUE(app::save_widget_layout(folder, changed));
  EXPECT_EQ(*app::load_widget_layout(folder, "floor-2"), changed);

  // Three decoys that the listing has to skip: another extension, the extension in capitals, and a
  // directory whose name ends in ".json".
  std::ofstream(folder / "notes.txt") << "x";
  std::ofstream(folder / "UPPER.JSON") << "{}";
  std::filesystem::create_directories(folder / "folder.json");
  EXPECT_EQ(*app::list_widget_layouts(folder), std::vector<std::string>{"floor-2"});

  const auto missing = app::load_widget_layout(folder, "never-saved");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // The text is 15 characters long, so column 15 is its closing brace, the point where the object
  // ends without a name.
  std::ofstream(folder / "broken.json") << "{\"id\":\"broken\"}";
  EXPECT_EQ(app::load_widget_layout(folder, "broken").error(),
            "missing field `name` at line 1 column 15");
}

TEST(TextFileWrite, WritesOnlyWhereTheUserChose) {
  TempDir dir;
  app::SaveDialogPaths chosen;
  const auto target = dir / "export.json";
  const auto new_folder = dir / "new" / "deeper" / "groups.json";
  const auto link = dir / "link.json";
  // The link dangles on purpose. A write that followed it would create elsewhere.json, whose
  // absence is checked after the cases have run.
  std::filesystem::create_symlink(dir / "elsewhere.json", link);
  // A linked ancestor folder (a home folder reached through /home -> /var/home): the
  // user chose a place through it, in it and in a folder to be made below it.
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_symlink(dir / "real", dir / "linked");
  const auto through_link = dir / "linked" / "export.json";
  const auto below_link = dir / "linked" / "made" / "export.json";
  // Folders that become links only after the user chose a place in them.
  std::filesystem::create_directories(dir / "swapped");
  std::filesystem::create_directories(dir / "outside");
  const auto swapped = dir / "swapped" / "export.json";
  const auto made_later = dir / "later" / "export.json";
  for (const auto& path :
       {target, new_folder, link, through_link, below_link, swapped, made_later}) {
    // Recording has to come before the swaps below. At this point "swapped" is a real folder and
    // "later" does not exist; recorded afterwards, both paths would look like the permitted case
    // of an ancestor that was already a link.
    chosen.record(path);
  }
  // This call deletes only an empty directory, so nothing may be written into "swapped" before it.
  std::filesystem::remove(dir / "swapped");
  std::filesystem::create_symlink(dir / "outside", dir / "swapped");
  std::filesystem::create_symlink(dir / "outside", dir / "later");

  struct Case {
    std::string path;
    const char* error;  // nullptr: written
  };
  const std::vector<Case> cases = {
      {target.string(), nullptr},
      {(dir / "a..b.json").string(), "Invalid path: path traversal not allowed"},
      {(dir / "sub" / ".." / "export.json").string(), "Invalid path: path traversal not allowed"},
      {(dir / "not-chosen.json").string(), "Invalid path: not chosen in a save dialog"},
      {"export.json", "Invalid path: not chosen in a save dialog"},
      {link.string(), "Invalid path: symbolic links not allowed"},
      {through_link.string(), nullptr},
      {below_link.string(), nullptr},
      {swapped.string(), "Invalid path: symbolic links not allowed"},
      {made_later.string(), "Invalid path: symbolic links not allowed"},
      {"C:\\Program Files (x86)\\x.json", "Invalid path: cannot write to system directories"},
      {"C:\\WINDOWS\\x.json", "Invalid path: cannot write to system directories"},
      {new_folder.string(), nullptr},
  };
  for (const Case& c : cases) {
    const auto written = app::write_text_file(chosen, c.path, "{\"v\":1}");
    if (c.error == nullptr) {
      EXPECT_TRUE(written) << c.path << ": " << (written ? "" : written.error());
      EXPECT_EQ(read_text(c.path), "{\"v\":1}");
    } else {
      ASSERT_FALSE(written) << c.path;
      EXPECT_EQ(written.error(), c.error) << c.path;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.json"));
  // The place reached through the linked ancestor holds the files; nothing went where
  // a later link points.
  EXPECT_EQ(read_text(dir / "real" / "export.json"), "{\"v\":1}");
  EXPECT_EQ(read_text(dir / "real" / "made" / "export.json"), "{\"v\":1}");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "outside"));
  // An empty text empties the file; no temporary file is left behind.
  ASSERT_TRUE(app::write_text_file(chosen, target.string(), ""));
  EXPECT_EQ(read_text(target), "");
  // The iterator does not descend, so this covers the top folder, where export.json was written
  // twice, and not the folders made below it.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
  }
}

TEST(TextFileWrite, ASecretIsItsOwnersAloneOtherTextsKeepTheirMode) {
  struct Case {
    std::optional<mode_t> existing;  // the mode of the file written over, if any
    bool secret;
    mode_t expected;
  };
  // The 0666 case that keeps its mode is the telling one: under a common umask of 022, a newly
  // created file would get 0666 & ~022 = 0644, so the old mode has to be put back explicitly.
  const std::vector<Case> cases = {
      {std::nullopt, false, 0644}, {0640, false, 0640}, {0666, false, 0666},
      {std::nullopt, true, 0600},  {0644, true, 0600},  {0666, true, 0600},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    TempDir dir;
    app::SaveDialogPaths chosen;
    const auto target = dir / "codes.txt";
    chosen.record(target);
    platform::UniqueFd before;  // a reader of the file written over, opened before the write
    if (c.existing) {
      std::ofstream(target) << "old\n";
      // The mode is set by chmod and not at creation, since the umask would take bits away from it
      // there.
      ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
      // The descriptor stays tied to the file that exists now, whatever the name points to later,
      // so it has to be opened before the write.
      before.reset(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(before) << i;
    }
    ASSERT_TRUE(app::write_text_file(chosen, target.string(), "ABCD-1234\n", c.secret)) << i;
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, c.expected) << i;
    EXPECT_EQ(read_text(target), "ABCD-1234\n") << i;
    if (before) {
      // The new text is a file of its own: what others held open never shows it.
      char seen[8] = {};
      // The buffer is larger than the 4 old bytes so that a wrong result shows in the count: had
      // the file been rewritten in place, the 10-byte new text would fill all 8.
      EXPECT_EQ(::read(before.get(), seen, sizeof seen), 4) << i;
      EXPECT_EQ(std::string(seen, 4), "old\n") << i;
    }
  }
}

TEST(TextFileWrite, ConcurrentWritesToOnePathNeverInterleave) {
  TempDir dir;
  app::SaveDialogPaths chosen;
  const auto target = dir / "big.txt";
  chosen.record(target);
  // Each text is 1 MiB of a single letter, and the two differ at every position, so a mixed or
  // shortened file equals neither.
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run;
    // odd ones write a and even ones b, four of each.
    writers.emplace_back(
        [&, i] { ASSERT_TRUE(app::write_text_file(chosen, target.string(), i % 2 ? a : b)); });
  }
  // All writers must be done before the file is read, and before the locals they hold by reference
  // go away.
  for (auto& w : writers) w.join();
  const std::string result = read_text(target);
  // Which writer finishes last is left open, so either whole text is right.
  EXPECT_TRUE(result == a || result == b);
}

TEST(LocalIp, TheRouteTowardsAnIpv4TargetOrALoopbackName) {
  EXPECT_EQ(app::get_local_ip(std::string("127.0.0.1")), "127.0.0.1");
  EXPECT_EQ(app::get_local_ip(std::string("127.3.4.5")), "127.0.0.1");
  // The name's IPv6 address, if it has one, fails on the IPv4 socket; its IPv4 one serves.
  EXPECT_EQ(app::get_local_ip(std::string("localhost")), "127.0.0.1");
}

TEST(LocalIp, EveryFailureIsOneLineAndUnknown) {
  // Test mode has to be on before the cases run, as the refusal expected for unit.example comes
  // from it.
  dial_guard().set_test_mode(true);
  struct Case {
    std::optional<std::string> target;
    std::string line_start;
  };
  // Inside a network namespace without routes the default target fails too.
  const bool routed = app::get_local_ip(std::nullopt) != "unknown";
  std::vector<Case> cases = {
      {std::string("::1"), "[LOCAL_IP] connect(::1:80) failed: Address family not supported"},
      {std::string(""), "[LOCAL_IP] connect(:80) failed: "},
      // A name other than a loopback one is never looked up in a test run.
      {std::string("unit.example"),
       "[LOCAL_IP] connect(unit.example:80) failed: dial refused in test mode: unit.example"},
  };
  // With a route the default target yields a real address, so it counts as a failure case only
  // when the call above returned "unknown".
  if (!routed) {
    cases.push_back({std::nullopt, "[LOCAL_IP] connect(192.0.2.1:80) failed: "});
  }
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app::get_local_ip(c.target), "unknown");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Only the start is compared, because some cases leave the system's own error text after it
    // open.
    EXPECT_TRUE(printed.starts_with(c.line_start)) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  }
}

// A value of each argument kind that the reader accepts.
json sample(host::ArgKind kind) {
  switch (kind) {
    case host::ArgKind::text: return "x";
    case host::ArgKind::integer:
    case host::ArgKind::integer32:
    case host::ArgKind::unsigned_integer:
    case host::ArgKind::port:
    // The value 1 fits every integer kind above, including the 8-bit one and a port.
    case host::ArgKind::unsigned8: return 1;
    case host::ArgKind::boolean: return true;
    case host::ArgKind::text_list: return json::array({"x"});
    case host::ArgKind::any:
    case host::ArgKind::object: return json::object();
    // A braced list of pairs that each begin with a string becomes a JSON object here, with the
    // three keys of a saved layout.
    case host::ArgKind::record: return {{"id", "x"}, {"name", "x"}, {"widgets", json::array()}};
    case host::ArgKind::record_list: return json::array();
  }
  // Every kind listed above returns, so this is reached only by a value outside them.
  return nullptr;
}

TEST(ShellCommands, EveryRegisteredCommandReadsOnlyItsTableKeys) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  FakeWindowHost host;
  Runtime runtime(1, 1);
  app::AppHandle app(runtime, host);
  app.state().manage(app::PopupRegistry::create());
  app::Dispatcher dispatcher(app);
  app::register_shell_commands(app, dispatcher);
  // Without this check an empty registration would skip the loop and pass.
  EXPECT_FALSE(dispatcher.registered().empty());
  for (const std::string& name : dispatcher.registered()) {
    const host::CommandSpec* spec = host::find_command(name);
    ASSERT_NE(spec, nullptr) << name;
    json args = json::object();
    // Every key of the entry is filled in, so a handler cannot fail merely because a listed
    // argument was left out.
    for (const host::ArgSpec& arg : spec->args) args[std::string(arg.key)] = sample(arg.kind);
    std::promise<app::InvokeReply> done;
    dispatcher.invoke("main", name, args,
                      [&](app::InvokeReply r) { done.set_value(std::move(r)); });
    // Waiting here keeps the promise alive until the callback, which holds it by reference, has
    // set it. There is no time limit, so each handler has to reply.
    const auto reply = done.get_future().get();
    // A handler reading a key or kind outside its table entry fails as an internal error.
    if (!reply.ok) {
      // Other errors are accepted, since a handler may well refuse a made-up value such as "x".
      EXPECT_EQ(reply.error.dump().find("internal error"), std::string::npos)
          << name << ": " << reply.error.dump();
    }
  }
  // The workers are stopped and joined while the app, host and dispatcher still exist, and before
  // the environment variable is removed.
  runtime.stop();
  runtime.join();
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace corvane::testing
