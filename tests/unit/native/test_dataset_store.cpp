// The encrypted dataset store: keys, registry, import and removal, on real SQLCipher files.

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "native/dataset_queries.hpp"
#include "unit/native/native_fixture.hpp"

namespace corvane::native::testing {
namespace {

namespace fs = std::filesystem;

// The master key stays fixed while the purpose and the bundle id change one at a time, so a
// derivation that ignored either input would fail here.
TEST(NativeDatasetKeys, AreStablePerPurposeAndBundle) {
  const crypto::SecureBytes master(32);
  const auto a = hmac_sha256(master, NativeKeyPurpose::dataset, "A");
  EXPECT_EQ(a.size(), 32U);
  EXPECT_TRUE(a == hmac_sha256(master, NativeKeyPurpose::dataset, "A"));
  EXPECT_FALSE(a == hmac_sha256(master, NativeKeyPurpose::dataset, "B"));
  EXPECT_FALSE(a == hmac_sha256(master, NativeKeyPurpose::registry, "A"));
  // With the same id on both sides, the purpose alone has to tell the two keys apart.
  EXPECT_FALSE(hmac_sha256(master, NativeKeyPurpose::registry, "") ==
               hmac_sha256(master, NativeKeyPurpose::dataset, ""));
}

TEST(NativeDatasetKeys, BundleIdsThatMayBecomeFileNames) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The ids sit on both sides of the length bound: 128 characters pass, 129 do not. Letters,
  // digits, underscore and hyphen pass; a dot, space, slash or non-ASCII letter is refused, since
  // the id becomes part of a path.
  const Case cases[] = {{std::string(128, 'a'), true},
                        {"Ab_9-z", true},
                        {std::string(129, 'a'), false},
                        {"", false},
                        {".", false},
                        {"a b", false},
                        {"é", false},
                        {"../x", false}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_bundle_id(c.id), c.valid) << c.id;
}

TEST_F(NativeDatasetTest, FirstOpenMakesKeyFolderAndEmptyRegistry) {
  auto registry = open();
  EXPECT_EQ(keys.stores, 1);
  ASSERT_TRUE(keys.key);
  EXPECT_EQ(keys.key->size(), 32U);
  EXPECT_TRUE(fs::is_directory(root() / "bundles"));
  EXPECT_TRUE(fs::is_regular_file(root() / "registry.sqlite"));
  auto listed = list_native_datasets(registry);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  // The file is encrypted: a plain open cannot read it.
  auto plain = Database::open(root() / "registry.sqlite");
  // SQLite reads no page while opening, so a missing key shows up at the first statement and not
  // here.
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->exec("SELECT * FROM datasets"));
  // Opening again keeps the key.
  open();
  EXPECT_EQ(keys.stores, 1);
}

// The length has to be checked before the folder is made, or a refused open would leave an empty
// store behind.
TEST_F(NativeDatasetTest, KeyOfAnotherLengthIsRefusedBeforeAnythingIsMade) {
  keys.key = crypto::SecureBytes(16);
  auto registry = open_native_registry(root(), keys);
  ASSERT_FALSE(registry);
  EXPECT_EQ(registry.error(), "Native dataset master key has an invalid length");
  EXPECT_FALSE(fs::exists(root()));
}

// A registry that decrypts but carries another schema version is moved aside and rebuilt. One the
// key does not decrypt gives an error and stays where it is, because the right key may still turn
// up.
TEST_F(NativeDatasetTest, RegistryOfAnotherLayoutIsResetButAnotherKeyIsNot) {
  auto registry = open();
  import(registry, small_package());
  {
    // The braces keep this connection to the one edit, so it is gone before open() meets the
    // changed version and moves the folder.
    auto db = open_registry_connection(registry);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("UPDATE schema_info SET version = 1"));
  }
  // The reset happens inside this call; its return value is not needed.
  open();
  EXPECT_FALSE(fs::exists(root() / "bundles" / "bundle-A.sqlite"));
  EXPECT_TRUE(list_native_datasets(open())->empty());
  // The earlier folder is kept aside whole, never deleted.
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(temp.path())) {
    if (entry.path().filename().string().starts_with("native-datasets.previous-"))
      aside.push_back(entry.path());
  }
  // Two opens have run since the version was changed, yet one folder lies aside: the second found
  // the rebuilt layout and had nothing to reset.
  ASSERT_EQ(aside.size(), 1U);
  EXPECT_TRUE(fs::exists(aside.front() / "bundles" / "bundle-A.sqlite"));

  import(open(), small_package());
  // This key has the accepted length, so the length check lets it through and the refusal has to
  // come from the database.
  MemoryKeyStore other;
  other.key = crypto::SecureBytes(32);
  auto refused = open_native_registry(root(), other);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Native database key verification failed: "))
      << refused.error();
  EXPECT_TRUE(fs::exists(root() / "bundles" / "bundle-A.sqlite"));
}

// The steps build on one another: the queries need the import, the repeated import needs the row
// and file it left, and removal comes last so that both can be shown to be gone.
TEST_F(NativeDatasetTest, ImportListsQueriesAndRemovesOneDataset) {
  auto registry = open();
  const auto summary = import(registry, small_package());
  EXPECT_EQ(summary.bundle_id, "bundle-A");
  // Records are trend samples of all topics together: 1 of Return Temp and 2 of Supply Temp make
  // 3. Alarms and audit entries are counted apart.
  EXPECT_EQ(summary.record_count, 3U);
  EXPECT_EQ(summary.topic_count, 2U);
  EXPECT_EQ(summary.alarm_count, 2U);
  EXPECT_EQ(summary.audit_count, 2U);
  EXPECT_EQ(summary.start_epoch_ms, base_ms());
  // The range is that of the trend samples. The Cleared alarm comes later than the last sample and
  // does not stretch it.
  EXPECT_EQ(summary.end_epoch_ms, base_ms() + 2000);
  EXPECT_FALSE(summary.already_imported);
  EXPECT_EQ(bundle_files(), std::vector<std::string>{"bundle-A.sqlite"});

  auto listed = list_native_datasets(registry);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1U);
  const auto& info = listed->front();
  EXPECT_EQ(info.source_alias, "Plant 7");
  EXPECT_EQ(info.created_at, "2024-03-06T00:00:00Z");
  EXPECT_EQ(info.format_version, 2);
  EXPECT_EQ(info.chunk_count, 2);  // the day manifest is no chunk
  // The import time depends on the clock, so its length stands in for its value: a date, a
  // separator and a time to the second take 10 + 1 + 8 = 19 characters.
  EXPECT_EQ(info.imported_at.size(), 19U);

  auto topics = list_native_topics(registry, "bundle-A");
  ASSERT_TRUE(topics);
  ASSERT_EQ(topics->size(), 2U);
  // Topics are ordered by display name, not by id: Return Temp has topic id 2 and still comes
  // first.
  EXPECT_EQ((*topics)[0].display_name, "Return Temp");
  EXPECT_EQ((*topics)[0].unit, std::nullopt);
  EXPECT_EQ((*topics)[0].sample_count, 1);
  EXPECT_EQ((*topics)[1].display_name, "Supply Temp");
  EXPECT_EQ((*topics)[1].mqtt_topic, "plant/supply");
  EXPECT_EQ((*topics)[1].unit, "°C");
  EXPECT_EQ((*topics)[1].sample_count, 2);

  EXPECT_EQ(*list_native_dates(registry, "bundle-A"), std::vector<std::string>{"2024-03-05"});
  // The first star unwraps the result, the second the range inside it, which may be absent.
  EXPECT_EQ(**native_dataset_time_range(registry, "bundle-A"),
            std::pair(base_ms(), base_ms() + 2000));

  // With both filters absent and a limit of -1, the whole alarm history comes back.
  auto alarms = query_native_alarms(registry, "bundle-A", std::nullopt, std::nullopt, -1);
  ASSERT_TRUE(alarms);
  ASSERT_EQ(alarms->size(), 2U);
  EXPECT_EQ((*alarms)[0].event, "Cleared");
  EXPECT_EQ((*alarms)[0].detail, "");  // absent description: empty, not NULL
  EXPECT_EQ((*alarms)[1].event, "Raised");
  EXPECT_EQ((*alarms)[1].level, "Critical");
  EXPECT_EQ((*alarms)[1].time_text, "2024-03-05 14:07:00 UTC");
  EXPECT_TRUE(query_native_alarms(registry, "bundle-A", std::nullopt, "critical", 0)->empty());
  // The time is an upper bound: Raised at base_ms() lies below base_ms() + 1, Cleared does not.
  // One row passes both the time and the level.
  EXPECT_EQ(query_native_alarms(registry, "bundle-A", base_ms() + 1, "Critical", 5)->size(), 1U);

  // A name the dataset does not know is no error. It gets a series of its own without points, and
  // the series follow the order of the request, so a caller can match them by position.
  auto graph = query_native_graph(registry, "bundle-A", {"Supply Temp", "nothing"}, base_ms(),
                                  base_ms() + 2000, std::nullopt);
  ASSERT_TRUE(graph);
  ASSERT_EQ(graph->size(), 2U);
  EXPECT_EQ((*graph)[0].points.size(), 2U);
  EXPECT_EQ((*graph)[0].points[1].value, 2.0);
  EXPECT_TRUE((*graph)[1].points.empty());
  EXPECT_EQ((*graph)[1].column_name, "nothing");

  // Again the same package: nothing changes.
  const auto again = import(registry, small_package());
  EXPECT_TRUE(again.already_imported);
  // A repeat stores nothing, so it reports 0 records and no time range while the alarm count is
  // still filled in. Callers must look at already_imported before taking the 0 for an empty
  // dataset.
  EXPECT_EQ(again.record_count, 0U);
  EXPECT_EQ(again.start_epoch_ms, std::nullopt);
  EXPECT_EQ(again.alarm_count, 2U);
  // The same bundle id from another package is refused.
  auto other = small_package();
  // Nothing but the manifest digest differs from the stored package, so the digest is what decides
  // whether two packages with one bundle id are the same.
  other.contents.manifest_sha256 = std::string(64, 'b');
  auto refused = import_native_dataset(registry, other.build());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A different package already uses this native bundle ID");

  ASSERT_TRUE(remove_native_dataset(registry, "bundle-A"));
  EXPECT_TRUE(bundle_files().empty());
  EXPECT_TRUE(list_native_datasets(registry)->empty());
  // Removing twice is an error, not a silent success. Removal reports the absent dataset, while
  // the topic listing reports the absent database file.
  EXPECT_EQ(remove_native_dataset(registry, "bundle-A").error(), "Native dataset was not found");
  EXPECT_EQ(list_native_topics(registry, "bundle-A").error(),
            "Native dataset database was not found");
}

TEST_F(NativeDatasetTest, DatasetOpensOnlyWithItsOwnKey) {
  auto registry = open();
  import(registry, small_package());
  // Another bundle's key on this file.
  const auto wrong = hmac_sha256(registry.master_key, NativeKeyPurpose::dataset, "bundle-B");
  auto db = open_native_database(root() / "bundles" / "bundle-A.sqlite", wrong);
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().starts_with("Native database key verification failed: ")) << db.error();
  // A folder with a dataset's file name shows that mere existence is not enough: the path must be
  // a regular file.
  fs::create_directories(root() / "bundles" / "folder.sqlite");
  EXPECT_EQ(list_native_topics(registry, "folder").error(),
            "Native dataset database was not found");
  // Joined to the bundles folder, this id would lead to registry.sqlite itself, so the id has to
  // be checked before a path is built from it.
  EXPECT_EQ(list_native_topics(registry, "../registry").error(),
            "Native dataset bundle ID is invalid");
}

// A failure anywhere in the build leaves no partial file and the registry as it was.
TEST_F(NativeDatasetTest, FailedImportLeavesRegistryAndOtherDatasetsAlone) {
  auto registry = open();
  import(registry, small_package("kept"));

  // The change is made to a fresh package that would otherwise import, so the failure can be laid
  // to that change. Errors are compared by their start because the end may carry a detail from a
  // lower layer.
  struct Case {
    std::string name;
    std::function<void(TestPackage&)> spoil;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"file fails its check halfway",
       [](TestPackage& p) { p.failing_file = "trend/2024-03-05/2.bin.gz"; },
       "Native package file trend/2024-03-05/2.bin.gz does not match its digest"},
      {"chunk of an unlisted topic",
       [](TestPackage& p) {
         // The chunk itself is well formed, but topic 9 is not in the manifest. The refusal
         // depends on foreign keys being switched on for the connection, which SQLite by default
         // leaves off.
         p.add_file("trend/2024-03-05/9.bin", "2024-03-05/9.bin",
                    sparse_chunk(9, base_ms(), {{0, 1.0F}}));
       },
       "Failed to store native trend chunk: FOREIGN KEY constraint failed"},
      {"topic without a viewer topic",
       [](TestPackage& p) {
         // The manifest now lists topic 3, but the viewer records still cover topics 1 and 2.
         p.contents.manifest.topics.push_back({3, "t3"});
       },
       "Native topic mapping is incomplete"},
      {"chunk that does not decode",
       [](TestPackage& p) {
         p.add_file("trend/x.bin", "x.bin", Bytes{'N', 'O'});
       },
       "Failed to decode native trend chunk: "},
  };
  for (const auto& c : cases) {
    // The bundle id is the same in each round, so a file or row left behind by one failure would
    // also disturb the next.
    auto package = small_package("spoiled");
    c.spoil(package);
    auto failed = import_native_dataset(registry, package.build());
    ASSERT_FALSE(failed) << c.name;
    EXPECT_TRUE(failed.error().starts_with(c.error_start)) << c.name << ": " << failed.error();
    EXPECT_EQ(bundle_files(), std::vector<std::string>{"kept.sqlite"}) << c.name;
    auto listed = list_native_datasets(registry);
    ASSERT_EQ(listed->size(), 1U) << c.name;
    EXPECT_EQ(listed->front().bundle_id, "kept");
  }
  // The untouched dataset still reads.
  EXPECT_EQ(list_native_topics(registry, "kept")->size(), 2U);
}

TEST_F(NativeDatasetTest, LeftoversOfEarlierRunsAreHandled) {
  auto registry = open();
  // A partial file of a crashed import is replaced.
  { std::ofstream(root() / "bundles" / "bundle-A.partial.sqlite") << "junk"; }
  import(registry, small_package());
  EXPECT_EQ(bundle_files(), std::vector<std::string>{"bundle-A.sqlite"});
  // A published file without its row blocks the import and stays.
  { std::ofstream(root() / "bundles" / "orphan.sqlite") << "junk"; }
  // The junk file is neither adopted nor overwritten: with no row, nothing records which package
  // it came from.
  auto blocked = import_native_dataset(registry, small_package("orphan").build());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Native dataset database exists without a registry entry");
  EXPECT_TRUE(fs::exists(root() / "bundles" / "orphan.sqlite"));
  // A registered dataset whose file went missing only loses its row.
  fs::remove(root() / "bundles" / "bundle-A.sqlite");
  { std::ofstream(root() / "bundles" / "bundle-A.deleting.sqlite") << "junk"; }
  // Removal does not stop at the absent database file. It drops the row and also clears the
  // .deleting file of the same bundle.
  ASSERT_TRUE(remove_native_dataset(registry, "bundle-A"));
  EXPECT_TRUE(list_native_datasets(registry)->empty());
  EXPECT_FALSE(fs::exists(root() / "bundles" / "bundle-A.deleting.sqlite"));
}

TEST_F(NativeDatasetTest, RepeatedViewerNamesGetTheirAliasInTheLabel) {
  auto registry = open();
  auto package = small_package();
  package.contents.records.topics[1].viewer_name = "Supply Temp";
  import(registry, package);
  auto topics = list_native_topics(registry, "bundle-A");
  ASSERT_TRUE(topics);
  // Both labels carry the alias, not just the second. Graph queries pick a series by its label, so
  // a bare name shared by two topics would be ambiguous.
  EXPECT_EQ((*topics)[0].display_name, "Supply Temp [t1]");
  EXPECT_EQ((*topics)[1].display_name, "Supply Temp [t2]");
}

// The stride is the number of valued points divided by the budget, rounded up. If the last point
// falls between strides and the budget is already full, it takes the place of the last one kept.
TEST_F(NativeDatasetTest, GraphThinsToTheBudgetAndKeepsTheLastPoint) {
  auto registry = open();
  auto package = small_package();
  package.contents.manifest.files.clear();
  package.files.clear();
  // Seven valued points, one status point and one NaN that never count.
  package.add_file(
      "trend/1.bin", "1.bin",
      sparse_chunk(1, base_ms(),
                   {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 0, 3}, {6, NAN}, {7, 5}, {8, 6}}));
  import(registry, package);
  // The end offset is inclusive: with 7, the point at offset 7 belongs to the window. The count is
  // that of valued points in the window before thinning, so it can exceed the number kept.
  struct Case {
    std::optional<std::uint64_t> budget;
    std::int64_t end_offset;
    std::vector<std::int64_t> kept;
    std::uint64_t count;
    bool downsampled;
  };
  const Case cases[] = {
      {3, 8, {0, 3, 8}, 7, true},               // 7 points, stride 3: 0, 3, 6 (offset 8)
      {7, 8, {0, 1, 2, 3, 4, 7, 8}, 7, false},  // exactly the budget: all of them
      {6, 8, {0, 2, 4, 8}, 7, true},            // one over: stride 2
      {2, 7, {0, 7}, 6, true},                  // stride 3: 0, 3, then the last replaces 3
      {0, 4, {0, 4}, 5, true},                  // a budget below 2 counts as 2: 0, 3 -> 0, 4
      {std::nullopt, 2, {0, 1, 2}, 3, false},
      {std::nullopt, -1, {}, 0, false},  // nothing in the window
  };
  for (const auto& c : cases) {
    // For the offset -1 the start moves back too, giving a window from -10 to -1 ms. It lies
    // before the first sample but still runs forwards, so the answer is an empty series and not a
    // refusal.
    const std::int64_t start = c.end_offset < 0 ? base_ms() - 10 : base_ms();
    auto graph = query_native_graph(registry, "bundle-A", {"Supply Temp"}, start,
                                    base_ms() + c.end_offset, c.budget);
    ASSERT_TRUE(graph) << graph.error();
    std::vector<std::int64_t> kept;
    for (const auto& point : graph->front().points) kept.push_back(point.timestamp_ms - base_ms());
    EXPECT_EQ(kept, c.kept) << c.end_offset;
    EXPECT_EQ(graph->front().original_count, c.count);
    EXPECT_EQ(graph->front().downsampled, c.downsampled);
  }
  // No bundle "unknown" exists, yet the error speaks of the times: the window is checked before
  // the dataset is looked up.
  auto backwards = query_native_graph(registry, "unknown", {"x"}, 2, 1, std::nullopt);
  EXPECT_EQ(backwards.error(), "Native graph start time must not be after its end time");
}

}  // namespace
}  // namespace corvane::native::testing
