// The package export over a trend server from memory: a plan exported, inspected and
// unlocked again, read by a standard ZIP reader, and the faults that must leave nothing
// behind.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/runtime.hpp"
#include "native/package_export.hpp"
#include "native/package_opening.hpp"
#include "native/package_unlock.hpp"
#include "native/protected_stream.hpp"
#include "platform/stale_temp_files.hpp"
#include "support/run_coroutine.hpp"
#include "support/temp_dir.hpp"
#include "unit/native/fake_export_source.hpp"

namespace corvane::native {
namespace {

using testing::FakeExportSource;
using testing::PackageParts;
namespace fs = std::filesystem;
using nlohmann::json;

// Runs whole exports against a server held in memory and checks the package, the progress, the
// requests sent and what remains on disk. The fixture builds the plan and the served bodies from
// the same bytes, so sizes and digests agree until a test alters one side. An export downloads the
// listed chunks first, then streams the viewer and support payloads through encryption on blocking
// threads, and finally completes the package. Later tests take the payload transfer, the
// protection queue and the removal of old staging folders on their own. The order of these names
// matters, because tests refer to the chunks by position.
const std::vector<std::string> chunk_names = {"chunks/topic_007.bin", "chunks/topic_042.bin.zst",
                                              "chunks/topic_007.bin.gz"};

// Public: the cases of a table change the fixture through lambdas.
class PackageExport : public ::testing::Test {
 public:
  PackageExport() { prepare(); }

  // A fresh plan, server and records, for each case of a table.
  void prepare() {
    plan = {};
    // Replaced whole, so the requests, payloads and hooks of an earlier case do not reach the next
    // one.
    source = FakeExportSource{};
    events.seen.clear();
    clock.pauses.clear();
    // One case sets this in the middle of its export; left set, it would cancel the cases after
    // it.
    cancel = false;
    plan.format = "corvane-native";
    plan.version = 2;
    plan.bundle_id = parts.bundle_id;
    plan.created_at = parts.created_at;
    plan.source_alias = parts.source_alias;
    plan.capabilities = {true, true, true};
    plan.support_recipient = {1, "support-recipient-v1-" + std::string(64, 'a')};
    plan.topics = parts.topics();
    for (std::size_t i = 0; i < chunk_names.size(); ++i) {
      // The bodies are 107, 207 and 307 bytes long, so no two chunks share a size or a digest.
      const std::string bytes = "chunk " + std::to_string(i) + std::string(100 * (i + 1), 'x');
      // The second is served under its full member name, the others under their data path.
      const std::string source_path =
          (i == 1 ? "public/data/2024-05-01/" : "2024-05-01/") + chunk_names[i];
      plan.files.push_back({"public/data/2024-05-01/" + chunk_names[i], source_path, bytes.size(),
                            testing::digest_of(bytes)});
      // The fake server is keyed by the whole request target, query included, so a wrong bundle id
      // or path prefix would find no file.
      source.files["/native-export/files/" + source_path + "?bundle_id=bundle_01"] = bytes;
    }
    plan.manifests.push_back(*records::from_text<records::Manifest>(parts.day_manifest()));
    viewer_body = testing::zstd_compress(parts.standard_envelope());
    source.payloads["/native-export/viewer"] = {{200, testing::frames_of(viewer_body, 10), {}}};
    source.payloads["/native-export/support"] = {{200, {"sealed ", "support data"}, {}}};
  }

  // Runs the export to its end before returning, which is why the context can live on the stack
  // while the coroutine uses it. `source` and `cancel` are the fixture's own, so a hook set by a
  // test can act while the export is under way.
  Result<NativePackageCounts> run_export(const fs::path& target, std::string passphrase) {
    PackageExportContext context{source, events, cancel, {runtime, clock, 10}, temp / "tmp"};
    return corvane::testing::run_coroutine(
        io, export_native_package(plan, context, target, std::move(passphrase)));
  }

  // Says nothing about the target itself: after a success it holds the new package, after a
  // failure whatever was there before, so callers check it themselves.
  void expect_nothing_left(const fs::path& target) {
    EXPECT_FALSE(fs::exists(target.string() + ".partial"));
    EXPECT_FALSE(fs::exists(temp / "tmp" / "corvane-native-export-bundle_01"));
  }

  corvane::testing::TempDir temp;
  PackageParts parts;
  records::NativeExportPlan plan;
  std::string viewer_body;
  FakeExportSource source;
  testing::ProgressEvents events;
  testing::PausesClock clock;
  std::atomic<bool> cancel{false};
  // Before the runtime: its blocking threads post their results into this context, so
  // they must be joined before it goes.
  boost::asio::io_context io;
  Runtime runtime{1, 3};
};

TEST_F(PackageExport, ExportInspectUnlockRoundTrip) {
  // The `out` folder does not exist yet; the export has to create it.
  const fs::path target = temp / "out" / "unit.cnf";
  auto counts = run_export(target, parts.passphrase);
  ASSERT_TRUE(counts) << counts.error();
  // Three chunks, the topic registry, one day manifest, then the viewer payload, the support
  // payload and the bundle manifest: 8 members, as in the listing below.
  EXPECT_EQ(counts->files_exported, 3u + 1 + 1 + 3);
  expect_nothing_left(target);

  // The downloads share the first 70 points by number of files, not by bytes: one of three done
  // gives 23.3 and two give 46.7, shown as 23 and 47. By size the same steps would read 12 and 35.
  EXPECT_EQ(events.stages(),
            (std::vector<std::string>{
                "Downloading trends 0", "Downloading trends 23", "Downloading trends 47",
                "Protecting viewer data 70", "Protecting viewer data (0 MB) 70",
                "Protecting support data 85", "Protecting support data (0 MB) 85",
                "Finalizing package 97", "Complete 100"}));
  EXPECT_EQ(source.labels[1], "public/data/2024-05-01/chunks/topic_042.bin.zst");
  // Compared as text rather than as parsed JSON, so the order of the keys is fixed as well.
  EXPECT_EQ(source.posted_bodies[0],
            "{\"bundle_id\":\"bundle_01\",\"created_at\":\"2024-05-01T10:00:00Z\","
            "\"support_recipient\":{\"key_version\":1,\"recipient_key_id\":\"support-recipient-"
            "v1-" +
                std::string(64, 'a') + "\"},\"include_audit_history\":true}");

  auto info = inspect_native_package(target.string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->bundle_id, "bundle_01");
  auto unlocked = unlock_native_package(target.string(), parts.passphrase);
  ASSERT_TRUE(unlocked) << unlocked.error();
  EXPECT_EQ(unlocked->records.topics.size(), 2u);
  // Each listed file is read back from the archive and checked against its manifest entry, which
  // ties what was written to what was declared.
  for (const auto& file : unlocked->manifest.files) {
    EXPECT_TRUE(verify_package_files(unlocked->manifest, *unlocked->archive, file)) << file.path;
  }

  // A standard ZIP reader: member order, stored, 1980-01-01, mode 0644, sizes that add up.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    assert i.compress_type == 0 and i.date_time == (1980, 1, 1, 0, 0, 0), i\n"
      "    assert i.external_attr >> 16 == 0o100644, i\n"
      "print(' '.join(i.filename for i in z.infolist()))\n"
      "print(sum(i.file_size for i in z.infolist()))\n";
  // In a ZIP entry the upper 16 bits of the external attributes carry the Unix mode, and 0o100644
  // is a regular file with mode 0644. Compression type 0 means stored. `testzip` reads each member
  // and returns None when the checksums hold.
  testing::write_file(temp / "list.py", script);
  const std::string command = "/usr/bin/python3 " + (temp / "list.py").string() + " " +
                              target.string() + " > " + (temp / "list.txt").string();
  // A failed Python assertion ends the script with a non-zero status, so this one check covers the
  // assertions above. The output goes through a file because `std::system` returns just the
  // status.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string listed = testing::read_file(temp / "list.txt");
  // The first line of the output holds the names in archive order, the second the sum of the
  // sizes. The bundle manifest comes last, after the members it describes.
  EXPECT_EQ(listed.substr(0, listed.find('\n')),
            "public/data/2024-05-01/chunks/topic_007.bin "
            "public/data/2024-05-01/chunks/topic_042.bin.zst "
            "public/data/2024-05-01/chunks/topic_007.bin.gz public/topic_registry.json "
            "public/data/2024-05-01/manifest.json private/viewer.age private/support.age "
            "bundle-manifest.json");
  // `bytes_exported` is the sum of the member sizes, not the size of the ZIP file, which also
  // holds headers and the directory. `stoull` stops at the final newline.
  EXPECT_EQ(std::stoull(listed.substr(listed.find('\n') + 1)), counts->bytes_exported);
}

TEST_F(PackageExport, FailuresLeaveNoPartialPackage) {
  // One row of the table: `change` spoils the freshly prepared fixture before the export runs,
  // `expected` is the beginning of the error, and `then` looks at what the failed run did.
  struct Case {
    const char* name;
    std::function<void(PackageExport&)> change;
    std::string expected;
    std::string passphrase = "correct horse battery";
    std::function<void(PackageExport&)> then = nullptr;  // further checks
  };
  const std::vector<Case> cases = {
      {"size one more than served", [](auto& t) { t.plan.files[0].size_bytes += 1; },
       "Native trend file failed integrity verification"},
      {"digest in upper case",
       [](auto& t) {
         // Digits come through `toupper` unchanged, so just the letters a to f differ. The refusal
         // shows that digests are compared as exact text.
         for (auto& c : t.plan.files[2].sha256) c = static_cast<char>(std::toupper(c));
       },
       "Native trend file failed integrity verification"},
      {"plan of version 3", [](auto& t) { t.plan.version = 3; },
       "Invalid native export plan: unsupported native bundle format"},
      {"plan naming the registry member",
       [](auto& t) {
         // Size and digest are right and the file is served, so the download passes. The fault
         // appears later, when the export adds its own registry under a name that is already
         // taken.
         const std::string bytes = "[]";
         t.plan.files.push_back({"public/topic_registry.json", "public/topic_registry.json",
                                 bytes.size(), testing::digest_of(bytes)});
         t.source.files["/native-export/files/public/topic_registry.json?bundle_id=bundle_01"] =
             bytes;
       },
       "Failed to add native package entry: "},
      {"cancel during the third download",
       [](auto& t) {
         // `i` counts from 0, so the flag goes up while the third and last chunk is being fetched.
         t.source.on_download = [&t](std::size_t i) {
           if (i == 2) t.cancel = true;
         };
       },
       "Export canceled", "correct horse battery",
       [](auto& t) {
         // The third download completed; nothing was asked for after it.
         EXPECT_EQ(t.source.requests.size(), 3u);
       }},
      {"unit busy on every attempt",
       [](auto& t) {
         // A single answer in the list serves all three attempts, as the error for attempt 3/3
         // shows.
         t.source.payloads["/native-export/viewer"] = {{429, {}, {}}};
       },
       "Native protected transfer failed on attempt 3/3: HTTP 429 (the unit is busy with another "
       "export)",
       "correct horse battery",
       [](auto& t) {
         // Three attempts have two pauses between them and none after the last. A busy unit is
         // given longer: 2000 ms, then double.
         EXPECT_EQ(t.clock.pauses,
                   (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000),
                                                           std::chrono::milliseconds(4000)}));
       }},
      {"body broken on every attempt",
       [](auto& t) {
         // A good status and a first piece, then a broken connection: the attempt fails after data
         // has already gone to the encryption.
         t.source.payloads["/native-export/support"] = {{200, {"abc"}, "connection reset"}};
       },
       "Native protected transfer failed on attempt 3/3: connection reset", "correct horse battery",
       [](auto& t) {
         // Ordinary failures start at 250 ms and double as well, an eighth of the wait for a busy
         // unit.
         EXPECT_EQ(t.clock.pauses,
                   (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250),
                                                           std::chrono::milliseconds(500)}));
       }},
      {"short passphrase", [](auto&) {},
       "Native protected transfer failed on attempt 3/3: protect native stream: package "
       "passphrase must contain at least 12 characters",
       "elevenchars",
       [](auto& t) {
         // No payload request is sent when the protection cannot start.
         for (const auto& r : t.source.requests) EXPECT_EQ(r.rfind("POST", 0), std::string::npos);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before `change`, since it would overwrite the fault the case puts in.
    prepare();
    c.change(*this);
    const fs::path target = temp / (std::string(c.name) + ".cnf");
    // An older package at the target shows that a failed export neither replaces nor truncates it.
    testing::write_file(target, "old package");
    auto counts = run_export(target, c.passphrase);
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error().rfind(c.expected, 0), 0u) << counts.error();
    EXPECT_EQ(testing::read_file(target), "old package");
    expect_nothing_left(target);
    if (c.then) c.then(*this);
  }
}

// The console stops while a payload is between two pieces: its protection does not wait
// for the rest, the runtime joins at once, and the export's work files go with its task.
TEST_F(PackageExport, ARuntimeStoppedMidPayloadJoinsAndLeavesNothing) {
  // The last field makes the server stall after the first piece, so the payload neither ends nor
  // fails.
  source.payloads["/native-export/viewer"] = {{200, {"the first piece"}, {}, true}};
  std::promise<void> stalled;
  source.on_stall = [&stalled] { stalled.set_value(); };
  // A runtime of its own, because the test stops it and may have to give it up; the fixture's
  // stays usable.
  auto stopping = std::make_unique<Runtime>(1, 2);
  PackageExportContext context{source, events, cancel, {*stopping, clock, 10}, temp / "tmp"};
  const fs::path target = temp / "out" / "unit.cnf";
  // Nothing waits for the detached task, and its lambda captures by reference. The context and the
  // target are therefore declared before it and stay in scope until the runtime is reset.
  boost::asio::co_spawn(
      stopping->executor(),
      [&]() -> boost::asio::awaitable<void> {
        (void)co_await export_native_package(plan, context, target, parts.passphrase);
      },
      boost::asio::detached);
  // Waits until the export is known to be inside the payload. Stopping earlier could miss the
  // state this test is about.
  ASSERT_EQ(stalled.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  // The unfinished package exists at this point, so its absence at the end shows that it was
  // deleted and not that it was never made.
  EXPECT_TRUE(fs::exists(target.string() + ".partial"));

  stopping->stop();
  // The stalled server will send nothing more, so a protection that waited for the next piece
  // would still hold its thread when this second is over.
  if (!stopping->join_within(std::chrono::seconds(1))) {
    (void)stopping.release();  // its threads stay blocked: destroying it would wait for them
    FAIL() << "a blocking thread still waits for the stopped export";
  }
  stopping.reset();  // the stopped export's task goes with the runtime's dropped handlers
  expect_nothing_left(target);
  EXPECT_FALSE(fs::exists(target));
}

// The protection of a payload whose producer went away ends with the export's cancellation
// and deletes what it wrote.
TEST_F(PackageExport, AnAbandonedProtectionEndsCanceledAndDeletesItsFile) {
  // Shared between this thread as the producer and the protection running in `job`, so neither
  // side can outlive it.
  auto queue = std::make_shared<PayloadChunkQueue>();
  const fs::path output = temp / "viewer.age";
  auto job = std::async(std::launch::async, [&] {
    return protect_native_stream_blocking(output, crypto::SecureBytes::from_text(parts.passphrase),
                                          queue, 10);
  });
  // The producer waits for the protection to be ready before it pushes. An export relies on the
  // same step to send no request when the protection cannot start.
  ASSERT_TRUE(queue->wait_ready_blocking());
  auto piece = crypto::SecureBytes::from_text("plaintext");
  ASSERT_EQ(queue->try_push(piece), PayloadChunkQueue::Push::accepted);
  // Abandoning differs from finishing: the bytes pushed so far must not be sealed as if they were
  // the complete stream.
  queue->abandon();
  ASSERT_EQ(job.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const Status ended = job.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "protect native stream: Export canceled");
  EXPECT_FALSE(fs::exists(output));
  // A producer that comes late is told that the receiver has gone, so it does not wait on a queue
  // that nobody empties.
  auto more = crypto::SecureBytes::from_text("more");
  EXPECT_EQ(queue->try_push(more), PayloadChunkQueue::Push::receiver_gone);
}

// What a killed console's export left in the temporary folder goes; what may be another
// running console's, this console's own, or not a staging folder at all stays. A folder
// another console still works in stays however old: its lock says so.
TEST_F(PackageExport, LeftoverStagingFoldersOfKilledConsolesGo) {
  const fs::path tmp = temp / "tmp";
  // Names with 32 digits fit the staging pattern. Another length gives a near miss that has to
  // stay.
  const auto staging = [](char digit, std::size_t digits = 32) {
    return "corvane-native-export-" + std::string(digits, digit);
  };
  enum class Kind { folder, file, link };
  // Each row differs from a removable folder in one respect: age, length, letter case, name,
  // owner, lock or kind of entry. A wrong removal therefore points at the rule that failed.
  const struct {
    std::string name;
    Kind kind;
    bool old;  // last changed before this process started
    bool removed;
  } cases[] = {
      {staging('a'), Kind::folder, true, true},
      {staging('b'), Kind::folder, false, false},
      {staging('a', 31), Kind::folder, true, false},
      {staging('A'), Kind::folder, true, false},
      {"corvane-native-export-bundle_01", Kind::folder, true, false},
      {"other-" + std::string(32, 'a'), Kind::folder, true, false},
      {staging('c'), Kind::folder, true, false},  // this console's own, marked below
      {staging('1'), Kind::folder, true, false},  // locked below, as a running console does
      {staging('2'), Kind::folder, true, true},   // its lock released: its console was killed
      {staging('d'), Kind::file, true, false},
      {staging('e'), Kind::link, true, false},  // to an old folder of another name
  };
  // The target of the link below. It must survive too, as removing through the link would delete a
  // folder that is not a staging folder.
  fs::create_directories(tmp / "linked");
  for (const auto& c : cases) {
    const fs::path path = tmp / c.name;
    if (c.kind == Kind::folder) {
      // The folders are not empty, so the removal has to be recursive to succeed.
      fs::create_directories(path / "inside");
      testing::write_file(path / "inside" / "download-0.tmp", "x");
    }
    if (c.kind == Kind::file) testing::write_file(path, "a file");
    if (c.kind == Kind::link) fs::create_directory_symlink(tmp / "linked", path);
    // Set after the contents are written, because creating entries renews the folder's time. For
    // the link, the call follows it and dates the folder it points to.
    if (c.old) fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  const platform::TempFileInUse in_use(tmp / staging('c'));
  // Held to the end of the test, so the removal below meets a folder in use. The next line takes
  // and releases the same kind of lock at once.
  const platform::WorkFolderInUse working(tmp / staging('1'));
  { const platform::WorkFolderInUse ended(tmp / staging('2')); }
  // Dates both folders back again in case the locking touched them. With equal ages, the lock
  // alone decides that '1' stays and '2' goes.
  for (char locked : {'1', '2'})
    fs::last_write_time(tmp / staging(locked),
                        fs::file_time_type::clock::now() - std::chrono::hours(1));

  // The two are the old folder of 'a' and the folder of '2', whose lock was released.
  EXPECT_EQ(remove_leftover_export_staging(tmp), 2u);
  // `symlink_status` looks at the link itself; plain `exists` would follow it and report on the
  // target.
  for (const auto& c : cases)
    EXPECT_EQ(fs::exists(fs::symlink_status(tmp / c.name)), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(tmp / "linked"));
}

TEST_F(PackageExport, TransferReportsEachMebibyteAndRetriesFromScratch) {
  const std::string body(2'621'440, 'v');  // 2.5 MiB
  // The first attempt meets a 503 and the second gets the whole body, which accounts for the
  // single pause of 250 ms below.
  source.payloads["/native-export/viewer"] = {{503, {}, {}},
                                              {200, testing::frames_of(body, 65'000), {}}};
  std::vector<std::uint64_t> reported;
  const fs::path output = temp / "viewer.age";
  auto transfer = protected_native_transfer(
      source, "/native-export/viewer", output, parts.passphrase, {},
      [&](std::uint64_t bytes) { reported.push_back(bytes); }, {runtime, clock, 10});
  auto sealed = corvane::testing::run_coroutine(io, std::move(transfer));
  ASSERT_TRUE(sealed) << sealed.error();
  // One report of 0 at the beginning, then one for each full MiB. The last half MiB gives none,
  // and the refused attempt adds no second 0.
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0], 0u);
  // Reports follow the arriving frames, so they can pass the mark by less than one frame: 16
  // frames of 65,000 bytes make 1,040,000, and the 17th brings 1,105,000.
  EXPECT_GE(reported[1], 1'048'576u);
  EXPECT_LT(reported[1], 1'048'576u + 65'000);
  EXPECT_GE(reported[2], 2'097'152u);
  EXPECT_EQ(clock.pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)});
  const std::string file = testing::read_file(output);
  // Size and digest describe the encrypted file on disk, not the body that was sent.
  EXPECT_EQ(sealed->size_bytes, file.size());
  EXPECT_EQ(sealed->sha256, testing::digest_of(file));
  // The file is the body under the passphrase, nothing else.
  testing::StringSource encrypted(file);
  auto header = read_age_header(encrypted);
  ASSERT_TRUE(header);
  // The header is moved into the opener, so `header` must not be used afterwards. The 20 is the
  // highest work factor it accepts.
  auto plain = open_age_scrypt(std::move(*header), parts.passphrase, 20);
  ASSERT_TRUE(plain);
  // One byte longer than the body, so surplus plaintext would show. With an exact fit the last
  // read would get an empty buffer and its 0 would look like the end.
  std::string back(body.size() + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    auto got = (*plain)->read(crypto::MutableByteView(
        reinterpret_cast<std::uint8_t*>(back.data()) + have, back.size() - have));
    ASSERT_TRUE(got);
    // A read of 0 bytes marks the end of the plaintext; shorter reads before it are normal and are
    // added up.
    if (*got == 0) break;
    have += *got;
  }
  back.resize(have);
  EXPECT_EQ(back, body);
}

}  // namespace
}  // namespace corvane::native
