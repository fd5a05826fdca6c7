// The value cache with its limits, eviction classes and refusal reports; revisions,
// the pending queue's coalescing and order rules; the TopicUpdate text.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "sessions/batch_serializer.hpp"
#include "sessions/eviction.hpp"
#include "sessions/topic_update_json.hpp"

namespace corvane::sessions::testing {
namespace {

// Fixture the tests that need a cache run on. It inherits the base constructors so that a derived
// fixture can pass its own cache limits, as SmallCacheTest does. Its helpers use device d1 unless
// told otherwise.
class TopicValuesTest : public SessionsFixture {
 protected:
  using SessionsFixture::SessionsFixture;
  // Takes the path of a value from the wire, with the retain flag off, so each call counts as a
  // receipt. Values the system stores itself go through store_snapshot_value instead, which leaves
  // the receipt counter alone.
  bool store(const std::string& topic, std::string payload, const std::string& device = "d1") {
    return values().store_received_value({device, topic}, std::move(payload), false);
  }
  // Writes straight into the watched set and tells the cache nothing: a topic already cached
  // learns of it at its next recording.
  void watch(const std::string& topic, const std::string& device = "d1") {
    connections().active_topics.insert({device, topic});
  }
  // Reads d1 only. A topic that is not cached makes value() throw, so a missing entry fails the
  // test rather than reading as revision 0.
  std::uint64_t revision(const std::string& topic) {
    return values().revision_of({"d1", topic}).value().revision;
  }
};

TEST_F(TopicValuesTest, ValueLimitRefusesOversizedValuesAndTheOldValueStays) {
  ASSERT_TRUE(store("cfg/i/blob", "old"));
  // The limit is inclusive: 1,048,576 bytes are stored, and one byte more is refused on the next
  // line.
  EXPECT_TRUE(values().store_snapshot_value({"d1", "sts/i/exact"}, std::string(1'048'576, 'x')));
  EXPECT_FALSE(values().store_snapshot_value({"d1", "cfg/i/blob"}, std::string(1'048'577, 'x')));
  EXPECT_EQ(values().cached_value({"d1", "cfg/i/blob"}), "old");
  EXPECT_EQ(values().counters().rejected.load(), 1u);
  // One report for one refusal: the two accepted values send no event. The payload gives the
  // refused size, 1048577, not the size of the value that stays.
  const auto sent = events_.all();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "mqtt_data_error");
  EXPECT_EQ(sent[0].payload.dump(),
            R"({"bytes":1048577,"deviceId":"d1","error":"MQTT value exceeds the cache payload )"
            R"(limit; previous data is stale","topic":"cfg/i/blob"})");
}

// Revisions here run 1 for "20.5", 2 taken by next_revision, 3 and 4 for the two "21.0", 5 for the
// blank note and 6 for ui/login. The number taken by hand leaves a gap, so revisions grow but need
// not be consecutive among cached values.
TEST_F(TopicValuesTest, EveryRecordingTakesTheNextRevisionAndIsCounted) {
  ASSERT_TRUE(store("sts/i/temp", "20.5"));
  EXPECT_EQ(revision("sts/i/temp"), 1u);
  EXPECT_EQ(values().next_revision(), 2u);  // a release numbers from the same counter
  ASSERT_TRUE(store("sts/i/temp", "21.0"));
  ASSERT_TRUE(store("sts/i/temp", "21.0"));  // unchanged, yet a new revision
  // Blank means more than ASCII spaces: a space, a no-break space and a tab together count as
  // cleared.
  ASSERT_TRUE(store("sts/i/note", " \u00a0\t"));
  ASSERT_TRUE(values().store_snapshot_value({"d1", "ui/login"}, "{}"));
  EXPECT_EQ(revision("sts/i/temp"), 4u);
  EXPECT_EQ(revision("ui/login"), 6u);

  // Created, updated, unchanged and cleared add up to 2 + 1 + 1 + 1 = 5, the number of recordings,
  // while received is 4 because the snapshot did not come over the wire.
  const auto& c = values().counters();
  EXPECT_EQ(c.received.load(), 4u);  // wire values only
  EXPECT_EQ(c.created.load(), 2u);
  EXPECT_EQ(c.updated.load(), 1u);
  EXPECT_EQ(c.unchanged.load(), 1u);
  EXPECT_EQ(c.cleared.load(), 1u);
  const auto wire = values().revision_of({"d1", "sts/i/temp"}).value();
  // The receipt sequence is a counter apart from the revision: the last "21.0" is the third wire
  // value but has revision 4.
  EXPECT_EQ(wire.received_sequence, 3u);
  EXPECT_EQ(wire.received_at, static_cast<std::uint64_t>(clock_.epoch_millis()));
  EXPECT_FALSE(values().revision_of({"d1", "ui/login"})->received_sequence);
}

// A copy from another unit's pair keeps the receipt the target already has; only a
// target with none takes the source's.
TEST_F(TopicValuesTest, ASnapshotCopyKeepsTheTargetsOwnReceiptAndLendsTheSourcesToNoneElse) {
  ASSERT_TRUE(store("sts/i/temp", "19.0", "d2"));
  const auto own = values().revision_of({"d2", "sts/i/temp"}).value();
  // Moves the clock so that the two receipts differ in time. Without it the later checks could not
  // tell whose receipt a copy carries.
  clock_.advance(3s);
  ASSERT_TRUE(values().store_received_value({"d1", "sts/i/temp"}, "21.0", true));
  const auto source = values().revision_of({"d1", "sts/i/temp"}).value();
  ASSERT_NE(own.received_at, source.received_at);

  // d2 has a receipt of its own and d3 has none, so the one loop covers both cases. The recordings
  // before it took revisions 1 and 2, so the copies get 3 and 4.
  for (const char* target : {"d2", "d3"}) {
    EXPECT_EQ(values().queue_cached_snapshot({"d1", "sts/i/temp"}, {target, "sts/i/temp"}), "21.0");
  }
  const auto kept = values().revision_of({"d2", "sts/i/temp"}).value();
  EXPECT_EQ(values().cached_value({"d2", "sts/i/temp"}), "21.0");
  EXPECT_EQ(kept.revision, 3u);
  EXPECT_EQ(kept.received_at, own.received_at);
  EXPECT_EQ(kept.received_sequence, own.received_sequence);
  // The retain flag belongs to the receipt, not to the value: d2 now holds the text that came
  // retained on d1, yet keeps the false of its own receipt.
  EXPECT_FALSE(kept.retain);
  const auto lent = values().revision_of({"d3", "sts/i/temp"}).value();
  EXPECT_EQ(lent.revision, 4u);
  EXPECT_EQ(lent.received_at, source.received_at);
  EXPECT_EQ(lent.received_sequence, source.received_sequence);
  EXPECT_TRUE(lent.retain);
}

// Three values for one watched topic leave a single pending update with the latest revision, 3,
// and the time of the first. The second and third are merges, hence two coalesced receipts.
TEST_F(TopicValuesTest, AWatchedTopicCoalescesIntoOnePendingUpdateAndUnwatchedOnesQueueNone) {
  watch("sts/i/temp");
  const auto first_at = static_cast<std::uint64_t>(clock_.epoch_millis());
  for (const char* value : {"1", "2", "3"}) {
    ASSERT_TRUE(store("sts/i/temp", value));
    clock_.advance(100ms);
  }
  ASSERT_TRUE(store("sts/i/other", "x"));
  EXPECT_EQ(values().pending().size(), 1u);
  const auto pending = values().pending().find({"d1", "sts/i/temp"}).value();
  EXPECT_EQ(pending.revision, 3u);
  EXPECT_EQ(pending.first_queued_at, first_at);
  EXPECT_EQ(values().counters().coalesced_receipts.load(), 2u);
  // A topic nobody watches is still cached and still takes a revision, 4 here; it is only left out
  // of the queue.
  EXPECT_EQ(revision("sts/i/other"), 4u);

  // Erasing from the watched set does not touch the queue. The update stays pending until
  // prune_delivery_state compares the queue with the set.
  connections().active_topics.erase({"d1", "sts/i/temp"});
  values().prune_delivery_state();
  EXPECT_EQ(values().pending().size(), 0u);
}

// A run must leave the same revisions, sequences and queue as single stores would. The first one
// gives a=1, b=2, a=3, so "a" ends at revision 3 and its second value merges into the pending
// first.
TEST_F(TopicValuesTest, ARunIsRecordedInOrderAsOneByOneAndFollowsChangesToTheWatchedSet) {
  watch("sts/i/a");
  auto run_of = [](std::initializer_list<std::pair<const char*, const char*>> values) {
    std::vector<ReceivedValue> run;
    for (const auto& [topic, payload] : values) run.push_back({topic, payload, false});
    return run;
  };
  auto run = run_of({{"sts/i/a", "1"}, {"sts/i/b", "1"}, {"sts/i/a", "2"}});
  EXPECT_EQ(values().store_received_values("d1", run), 3u);
  EXPECT_EQ(values().cached_value({"d1", "sts/i/a"}), "2");
  EXPECT_EQ(revision("sts/i/a"), 3u);
  // The sequence counts receipts across topics: this is the second value of "a" but the third of
  // the run.
  EXPECT_EQ(values().revision_of({"d1", "sts/i/a"})->received_sequence, 3u);
  EXPECT_EQ(values().pending().size(), 1u);  // the unwatched topic queues nothing
  EXPECT_EQ(values().pending().find({"d1", "sts/i/a"})->revision, 3u);
  EXPECT_EQ(values().counters().coalesced_receipts.load(), 1u);

  // Each cached topic keeps whether it is watched: a change to the set is seen by the
  // next recording, either way.
  watch("sts/i/b");
  connections().active_topics.erase({"d1", "sts/i/a"});
  // Drops the update of "a" still pending at revision 3. The missing entry checked below therefore
  // shows both that it was pruned and that the next run queued no new one.
  values().prune_delivery_state();
  run = run_of({{"sts/i/a", "3"}, {"sts/i/b", "2"}});
  EXPECT_EQ(values().store_received_values("d1", run), 2u);
  EXPECT_FALSE(values().pending().find({"d1", "sts/i/a"}));
  // The second run takes revision 4 for "a" and 5 for "b"; only "b", watched by now, is queued.
  EXPECT_EQ(values().pending().find({"d1", "sts/i/b"})->revision, 5u);

  // A merge after the batch loop took the update queues it anew.
  ASSERT_EQ(values().pending().drain(10).size(), 1u);
  // The drain emptied the queue, so this value must make a new entry, at revision 6, and the next
  // merges into it at 7. Writing to the drained entry instead would lose both.
  ASSERT_TRUE(store("sts/i/b", "3"));
  ASSERT_TRUE(store("sts/i/b", "4"));
  const auto drained = values().pending().drain(10);
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].revision, 7u);
  EXPECT_EQ(values().next_revision(), 8u);
}

// After the pushes the queue reads a5, b9, c7, d10. Deferring "c" moves its entry to the front
// without adding a second one, which gives the order c, a, b, d.
TEST(PendingQueue, MergeKeepsPlaceRefusesOlderAndDeferralGoesToTheFront) {
  PendingQueue queue;
  auto update = [](const char* topic, std::uint64_t revision, std::uint64_t at, bool snapshot) {
    return PendingUpdate{{"d1", topic}, revision, at, snapshot};
  };
  queue.push(update("a", 5, 100, false));
  queue.push(update("b", 6, 100, false));
  queue.push(update("c", 7, 100, true));
  queue.push(update("d", 8, 100, true));
  // True means that an update for the topic was already pending, even when the pushed one is older
  // and is thrown away.
  EXPECT_TRUE(queue.push(update("a", 4, 50, true)));     // older: dropped
  // On equal revisions the earlier queue time wins too: 100 becomes 90, and the later deferral at
  // 200 does not raise it again.
  EXPECT_TRUE(queue.push(update("c", 7, 90, false)));    // same revision: a snapshot only if both
  EXPECT_TRUE(queue.push(update("b", 9, 120, false)));   // newer: replaces, keeps its place
  EXPECT_TRUE(queue.push(update("d", 10, 130, false)));  // newer: what it says it is
  // The deferred copy says snapshot, but the pending "c" had already become a live update, and the
  // merge of equal revisions keeps it live.
  queue.defer(update("c", 7, 200, true), true);

  const auto drained = queue.drain(10);
  ASSERT_EQ(drained.size(), 4u);
  EXPECT_EQ(drained[0].key.topic, "c");
  EXPECT_FALSE(drained[0].snapshot);
  EXPECT_EQ(drained[0].first_queued_at, 90u);
  EXPECT_EQ(drained[1].key.topic, "a");
  EXPECT_EQ(drained[1].revision, 5u);
  EXPECT_EQ(drained[2].key.topic, "b");
  EXPECT_EQ(drained[2].revision, 9u);
  // The newer revision came at 120, but the update keeps 100, so its age is still measured from
  // the first unsent change.
  EXPECT_EQ(drained[2].first_queued_at, 100u);
  EXPECT_EQ(drained[3].key.topic, "d");
  EXPECT_EQ(drained[3].revision, 10u);
  EXPECT_FALSE(drained[3].snapshot);
  EXPECT_TRUE(queue.drain(10).empty());  // "c" stood once in the queue
}

// A slot remembers where a topic's update stands, so a run can merge without looking the key up
// again. It stops being usable once the queue removes an update, by remove or by drain, and the
// queue has to notice that itself.
TEST(PendingQueue, ARunMergesThroughItsSlotsUntilTheQueueRemovesAnUpdate) {
  PendingQueue queue;
  const TopicKey a{"d1", "a"};
  const TopicKey b{"d1", "b"};
  PendingQueue::Slot slot_a;
  PendingQueue::Slot slot_b;
  const PendingQueue::Push first[] = {{&a, 1, &slot_a}, {&b, 2, &slot_b}, {&a, 3, &slot_a}};
  // push_all returns the number of merges, not of pushes: "a" and "b" are new and only the second
  // "a" meets a pending update, so three pushes give 1.
  EXPECT_EQ(queue.push_all(first, 100), 1u);
  queue.push(b, 4, 50, false);  // a push beside the run leaves its slot good
  const PendingQueue::Push second[] = {{&b, 5, &slot_b}};
  EXPECT_EQ(queue.push_all(second, 200), 1u);
  EXPECT_EQ(queue.find(b)->revision, 5u);
  // The plain push at time 50 lowered the time from 100, and the run at 200 leaves it there.
  EXPECT_EQ(queue.find(b)->first_queued_at, 50u);

  queue.remove(a);  // the slot of "a" points at a removed update now
  const PendingQueue::Push third[] = {{&a, 6, &slot_a}};
  EXPECT_EQ(queue.push_all(third, 300), 0u);
  const auto again = queue.find(a);
  ASSERT_TRUE(again);  // queued anew, not written through the stale slot
  EXPECT_EQ(again->revision, 6u);
  EXPECT_EQ(again->first_queued_at, 300u);
  EXPECT_EQ(queue.drain(10).size(), 2u);
  // Draining makes slots stale just as remove does: the push counts no merge and the queue holds
  // one new update.
  const PendingQueue::Push fourth[] = {{&b, 7, &slot_b}};
  EXPECT_EQ(queue.push_all(fourth, 400), 0u);
  EXPECT_EQ(queue.size(), 1u);
}

TEST(Eviction, ClassesOrderImportExportLargeOrdinaryAndSmallSystemValues) {
  struct Case {
    const char* topic;
    std::uint64_t length;
    EvictionClass expected;
  };
  // The checks have an order. A topic naming importExport is import_export at any of these sizes,
  // then the size decides, and only then the topic, so ui/login at 300,000 bytes is large and not
  // system. The size limit is exclusive: 262,144 is not large yet, 262,145 is. ui/login must match
  // whole, as ui/login/extra is ordinary.
  const Case cases[] = {
      {"sts/i/importExport/progress", 10, EvictionClass::import_export},
      {"importExport", 900'000, EvictionClass::import_export},
      {"ui/login", 300'000, EvictionClass::large},
      {"sts/i/temp", 262'145, EvictionClass::large},
      {"sts/i/temp", 262'144, EvictionClass::ordinary},
      {"ui/login/extra", 10, EvictionClass::ordinary},
      {"ui/login", 262'144, EvictionClass::system},
      {"Corvane/OfflineProcesses", 1, EvictionClass::system},
      {"Corvane/version/app/appID", 1, EvictionClass::system},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eviction_class(c.topic, c.length, 262'144), c.expected) << c.topic << " " << c.length;
  }
}

class SmallCacheTest : public TopicValuesTest {
 protected:
  // Limits small enough to fill by hand. Those not set here keep their defaults, among them the
  // largest payload, which a later test relies on to have a value refused for its size.
  static CacheLimits small() {
    CacheLimits limits;
    limits.entries = 10;
    // The target counts the value that is waiting to be stored: a full cache of 10 is swept down
    // to 6, and the new value makes 7.
    limits.sweep_entries = 7;  // the sweep frees well below the capacity
    limits.large_value = 100;
    return limits;
  }
  SmallCacheTest() : TopicValuesTest(small()) {}
};

// Four of the ten values have to go. The importExport one goes first despite its 10 bytes, then
// the large ones by size: 500, 300 and 200. That is enough, so the large value of 150 and the
// ordinary ones stay. The watched value is the biggest of all at 5000 bytes and is passed over.
TEST_F(SmallCacheTest, ASweepEvictsByClassThenLargestFirstDownToItsTargetAndSparesWatchedValues) {
  watch("sts/i/watched");
  const std::pair<const char*, std::size_t> filled[] = {
      {"sts/i/plain1", 20}, {"a/importExport/x", 10}, {"sts/i/big1", 300}, {"ui/login", 10},
      {"sts/i/plain2", 50}, {"note/i/active", 200},   {"sts/i/big2", 500}, {"Corvane/IP", 10},
      {"sts/i/big3", 150},  {"sts/i/watched", 5000},
  };
  for (const auto& [topic, length] : filled) ASSERT_TRUE(store(topic, std::string(length, 'v')));
  ASSERT_EQ(values().cached_count(), 10u);

  // The sweep stops inside the class of large values: the smallest of them stays.
  ASSERT_TRUE(store("sts/i/new", "1"));
  for (const char* gone : {"a/importExport/x", "sts/i/big2", "sts/i/big1", "note/i/active"}) {
    EXPECT_FALSE(values().has_cached_value({"d1", gone})) << gone;
  }
  for (const char* kept : {"sts/i/big3", "sts/i/plain1", "sts/i/plain2", "ui/login", "Corvane/IP",
                           "sts/i/watched", "sts/i/new"}) {
    EXPECT_TRUE(values().has_cached_value({"d1", kept})) << kept;
  }
  EXPECT_EQ(values().counters().cache_evictions.load(), 4u);
  // Room for three more without another sweep.
  for (const char* topic : {"x/1", "x/2", "x/3"}) ASSERT_TRUE(store(topic, "1"));
  // Seven values plus three make ten, which fills the cache without exceeding it, so the count of
  // evictions stands still.
  EXPECT_EQ(values().counters().cache_evictions.load(), 4u);
}

// With ten watched values a sweep finds nothing to free, so a new topic is refused. The refusals
// fall at 0, 5 and 11 seconds; the second lies within ten seconds of the first report and is only
// counted, which gives three rejections but two reports.
TEST_F(SmallCacheTest, WatchedValuesAreNeverEvictedAndRefusalsAreReportedOncePerTenSeconds) {
  for (int i = 0; i < 10; ++i) {
    const std::string topic = "sts/i/w" + std::to_string(i);
    watch(topic);
    ASSERT_TRUE(store(topic, "1"));
  }
  EXPECT_FALSE(store("sts/i/new", "1"));
  // Capacity limits the number of entries, so a value for a cached topic is accepted even while
  // the cache is full.
  EXPECT_TRUE(store("sts/i/w0", "2"));  // a rewrite adds no entry
  clock_.advance(5s);
  EXPECT_FALSE(store("sts/i/new", "1"));
  clock_.advance(6s);
  EXPECT_FALSE(store("sts/i/new", "1"));

  const auto reports = events_.named("mqtt_data_error");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["error"],
            "MQTT cache is at capacity; active values were preserved but this update was rejected");
  EXPECT_EQ(values().counters().cache_rejections.load(), 3u);
  EXPECT_EQ(values().counters().cache_evictions.load(), 0u);
}

// The clock stands still during the run, so after the sweep made for n0 no second one is allowed.
// n0 to n3 fill the four free places, and n4 and n5 are refused.
TEST_F(SmallCacheTest, ARunMeetingAFullCacheSweepsOnceAndGoesOn) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(store("sts/i/v" + std::to_string(i), "1"));
  std::vector<ReceivedValue> run;
  for (int i = 0; i < 6; ++i) run.push_back({"sts/i/n" + std::to_string(i), "1", false});
  run.push_back({"sts/i/big", std::string(1'048'577, 'x'), false});
  // The sweep frees down to 6 values: 4 of the run fit, 2 are refused, and so is the
  // oversized one, reported once within the report spacing.
  EXPECT_EQ(values().store_received_values("d1", run), 4u);
  EXPECT_EQ(values().cached_count(), 10u);
  EXPECT_TRUE(values().has_cached_value({"d1", "sts/i/n3"}));
  EXPECT_FALSE(values().has_cached_value({"d1", "sts/i/n4"}));
  EXPECT_EQ(values().counters().cache_evictions.load(), 4u);
  // Counts refusals for lack of room only. The total of rejected values below is 3, because it
  // includes the one refused for its size.
  EXPECT_EQ(values().counters().cache_rejections.load(), 2u);
  EXPECT_EQ(values().counters().rejected.load(), 3u);
  EXPECT_EQ(events_.named("mqtt_data_error").size(), 1u);
}

// Sweeps are spaced so that a full cache is not searched for every new topic. The price is that a
// new value may be refused although others could be evicted.
TEST_F(SmallCacheTest, AtMostOneSweepASecond) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(store("sts/i/v" + std::to_string(i), "1"));
  ASSERT_TRUE(store("sts/i/a", "1"));  // sweeps down to 6, then stores
  for (const char* topic : {"sts/i/b", "sts/i/c", "sts/i/d"}) ASSERT_TRUE(store(topic, "1"));
  clock_.advance(500ms);
  EXPECT_FALSE(store("sts/i/e", "1"));  // full again, but the last sweep was 500 ms ago
  // Exactly one second after the last sweep is enough: the cache frees four more, which makes
  // eight evictions in all.
  clock_.advance(500ms);
  EXPECT_TRUE(store("sts/i/e", "1"));
  EXPECT_EQ(values().counters().cache_evictions.load(), 8u);
}

TEST_F(TopicValuesTest, ALongRunWithRepeatedNewTopicsIsRecordedAsOneByOne) {
  // Longer than the window of pairs looked up together, with topics new to the cache
  // coming back within a window and across windows.
  std::vector<ReceivedValue> run;
  for (int i = 0; i < 100; ++i) {
    // Multiplying by 7 visits the 23 topics in mixed order, each once before any returns. A topic
    // comes back after 23 steps with another payload: i = 0 gives t0 "v0" and i = 23 gives t0
    // "v3".
    run.push_back({fmt::format("sts/i/t{}", (i * 7) % 23), fmt::format("v{}", i % 5), false});
  }
  // A second cache on the same clock takes the same values singly and serves as the expected
  // result, so the test needs no figures worked out by hand.
  DeviceConnections twin(clock_);
  // The even topics, 12 of 23, are watched in both caches before the first value comes, so queued
  // and unqueued topics alternate within the run.
  for (int t = 0; t < 23; t += 2) {
    watch(fmt::format("sts/i/t{}", t));
    twin.active_topics.insert({"d1", fmt::format("sts/i/t{}", t)});
  }
  for (const ReceivedValue& value : run) {
    ASSERT_TRUE(twin.values.store_received_value({"d1", value.topic}, value.payload, false));
  }
  ASSERT_EQ(values().store_received_values("d1", run), 100u);

  for (int t = 0; t < 23; ++t) {
    const TopicKey key{"d1", fmt::format("sts/i/t{}", t)};
    EXPECT_EQ(values().cached_value(key), twin.values.cached_value(key)) << key.topic;
    EXPECT_EQ(values().revision_of(key)->revision, twin.values.revision_of(key)->revision);
    EXPECT_EQ(values().revision_of(key)->received_sequence,
              twin.values.revision_of(key)->received_sequence);
  }
  const auto& ours = values().counters();
  const auto& theirs = twin.values.counters();
  EXPECT_EQ(ours.created.load(), 23u);
  EXPECT_EQ(ours.updated.load(), theirs.updated.load());
  EXPECT_EQ(ours.unchanged.load(), theirs.unchanged.load());
  EXPECT_EQ(ours.coalesced_receipts.load(), theirs.coalesced_receipts.load());
  // There can be at most 12 pending updates, one per watched topic, so 100 empties both queues.
  // Comparing by index below also checks their order.
  const auto drained = values().pending().drain(100);
  const auto expected = twin.values.pending().drain(100);
  ASSERT_EQ(drained.size(), expected.size());
  for (std::size_t i = 0; i < drained.size(); ++i) {
    EXPECT_EQ(drained[i].key, expected[i].key);
    EXPECT_EQ(drained[i].revision, expected[i].revision);
  }
}

// The name is matched as an exact run of letters, case included, anywhere in these topics. The
// repeated E before a match and the text cut off one letter short are there to catch a search that
// skips too far or stops too early.
TEST_F(TopicValuesTest, OnlyTopicsNamingImportExportAreWatchedForExpiry) {
  const struct {
    const char* topic;
    bool watched;
  } cases[] = {
      {"importExport", true},        {"EEEEEEimportExport/x", true}, {"sts/importExport", true},
      {"sts/importexport/x", false}, {"Export/importExpor", false},  {"sts/i/E/x", false},
  };
  std::size_t sleepers = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(store(c.topic, "1%"));
    if (c.watched) ++sleepers;
    // The watch starts on its own and is seen only by its sleep on the manual clock, so the test
    // has to wait for the count to rise.
    if (c.watched) {
      EXPECT_TRUE(eventually([&] { return clock_.sleeper_count() == sleepers; })) << c.topic;
    } else {
      EXPECT_EQ(clock_.sleeper_count(), sleepers) << c.topic;
    }
  }
}

// The watch looks every two seconds and drops the value if no newer one came since its last look.
// The change at 1.5 s is noticed at 2 s, and the next look at 4 s finds nothing new and removes
// it.
TEST_F(TopicValuesTest, ImportExportProgressLivesOnlyWhileItKeepsChanging) {
  const std::string topic = "sts/i/importExport/progress";
  // Wait for this before moving the clock: a watch that goes to sleep after the clock has moved
  // would wake later than the test expects.
  auto watch_asleep = [&] { return eventually([&] { return clock_.sleeper_count() == 1; }); };
  ASSERT_TRUE(store(topic, "10%"));
  ASSERT_TRUE(watch_asleep());
  advance(1500ms);
  ASSERT_TRUE(store(topic, "20%"));
  advance(500ms);  // the watch sees a newer value and waits again
  ASSERT_TRUE(watch_asleep());
  advance(1900ms);
  EXPECT_EQ(values().cached_value({"d1", topic}), "20%");
  advance(100ms);  // 2.5 s after the last change, at the watch's next look
  EXPECT_TRUE(eventually([&] { return !values().has_cached_value({"d1", topic}); }));
  // The watch ends together with its value instead of sleeping on for a topic that is gone.
  EXPECT_TRUE(eventually([&] { return clock_.sleeper_count() == 0; }));
  ASSERT_TRUE(store(topic, "30%"));  // a later value starts a new watch
  ASSERT_TRUE(watch_asleep());
  advance(2s);
  EXPECT_TRUE(eventually([&] { return !values().has_cached_value({"d1", topic}); }));
}

// The caller names the revision it means to remove. One that decided on revision 1 while revision
// 2 was arriving must not take the new value away.
TEST_F(TopicValuesTest, ForgetWithAnOutdatedRevisionRemovesNothing) {
  ASSERT_TRUE(store("sts/i/temp", "1"));
  ASSERT_TRUE(store("sts/i/temp", "2"));
  EXPECT_FALSE(values().forget_topic_value({"d1", "sts/i/temp"}, 1));
  EXPECT_TRUE(values().forget_topic_value({"d1", "sts/i/temp"}, 2));
  EXPECT_EQ(values().accounted_bytes(), 0u);
}

TEST_F(TopicValuesTest, TopicUpdateTextHasItsKeysInOrderAndEscapesLikeTheJsonWriter) {
  // Holds quotes, a two-byte character, a newline, a control byte and a backslash, so that
  // escaping and copying through are both met in one payload.
  const std::string payload = "{\"t\":\"21.5\u00b0C\"}\n\x01\\";
  ASSERT_TRUE(store("sts/i/temp", payload));
  const auto wire = values().topic_revision_json({"d1", "sts/i/temp"}, false).value();
  EXPECT_EQ(wire.dump(), host::Value({{"live", true},
                                      {"payload", payload},
                                      {"receivedAt", clock_.epoch_millis()},
                                      {"receivedSequence", 1},
                                      {"retain", false},
                                      {"revision", 1},
                                      {"source", "mqtt"},
                                      {"topic", "sts/i/temp"}})
                             .dump());
  // The same cached revision, asked for as a snapshot: only the request differs, and that alone
  // turns the source from mqtt to snapshot and live to false.
  const auto snapshot = values().topic_revision_json({"d1", "sts/i/temp"}, true).value();
  EXPECT_EQ(snapshot["source"], "snapshot");
  EXPECT_EQ(snapshot["live"], false);

  // Values the system stores itself are not checked on the way in: one that is not
  // UTF-8 fails to be written rather than reaching the page broken.
  ASSERT_TRUE(values().enqueue_topic_update({"d1", "bad"}, "\xff", TopicSource::snapshot, false));
  std::string out;
  std::optional<std::string> error;
  EXPECT_FALSE(values().append_topic_update(out, {"d1", "bad"}, false, &error));
  EXPECT_EQ(error, "invalid UTF-8 byte at index 0: 0xFF");
  EXPECT_TRUE(out.empty());
}

// The writer takes sixteen bytes at a time and stores whole chunks before it rewrites
// an escaped byte, so every position of a special byte within and across chunks, and
// every length around a chunk, must come out as the JSON writer writes it.
TEST(TopicUpdateJson, StringsComeOutAsTheJsonWriterWritesThemAtEveryPosition) {
  // The zero byte is built by length, because a literal would end at it and give an empty string.
  // The last three characters take two, three and four bytes, so they can lie across the edge of a
  // chunk.
  const std::string specials[] = {"\"",   "\\",   "\n",       "\t",           std::string(1, '\0'),
                                  "\x1f", "\x7f", "\xc2\xb0", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  // Forty bytes cover two whole chunks of sixteen and a remainder of eight.
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string& special : specials) {
        std::string text(length, 'a');
        text.insert(at, special);
        if (at % 3 == 0) text.insert(0, "\"q\":");  // more than one escape in a chunk
        // Text already in the output must survive, as the writer appends to it.
        std::string out = "prefix";
        ASSERT_FALSE(append_json_string(out, text));
        ASSERT_EQ(out, "prefix" + host::Value(text).dump()) << length << " " << at;
      }
    }
  }
}

TEST(TopicUpdateJson, AMalformedByteIsNamedAndNothingIsWritten) {
  for (std::size_t at = 0; at <= 40; ++at) {
    for (const std::string bad : {"\xff", "\xc3(", "\xed\xa0\x80", "\xe2\x82"}) {
      // Filled with quotes, each needing an escape, so the writer has already produced text when
      // it reaches the bad byte and must take it back.
      std::string text(40, '"');
      text.replace(at, 0, bad);
      std::string out = "prefix";
      const auto error = append_json_string(out, text);
      ASSERT_TRUE(error) << at << " " << bad;
      // The error names the first byte of the broken sequence, even where a later byte is the
      // wrong one: "\xc3(" is reported as 0xC3 at its own index.
      EXPECT_EQ(*error, fmt::format("invalid UTF-8 byte at index {}: 0x{:02X}", at,
                                    static_cast<unsigned char>(bad[0])));
      EXPECT_EQ(out, "prefix");
      // The same holds for a whole update: a payload that cannot be written must not leave half an
      // object behind the prefix.
      const TopicUpdateFields fields{"sts/i/t", text, 1, {}, {}, "mqtt", false, true};
      EXPECT_TRUE(append_topic_update(out, fields, std::string_view("d1")));
      EXPECT_EQ(out, "prefix");
    }
  }
}

TEST(CheckPayload, TheSizeLimitComesBeforeTheUtf8Check) {
  struct Case {
    std::string bytes;
    const char* error;  // null: accepted
  };
  // The first case breaks both rules and must get the size message. The literal with the degree
  // sign is split because the C after it would otherwise be read as part of the hex escape. The
  // last two are an overlong zero and a surrogate, which UTF-8 forbids although their bytes look
  // well formed.
  const Case cases[] = {
      {std::string(900'001, '\xff'),
       "MQTT payload exceeds the supported 900000-byte limit; previous data is stale"},
      {std::string(900'000, 'a'), nullptr},
      {"22.5 \xc2\xb0"
       "C",
       nullptr},
      {"\xc0\x80", "MQTT payload is not valid UTF-8; previous data is stale"},
      {"\xed\xa0\x80", "MQTT payload is not valid UTF-8; previous data is stale"},
  };
  for (const Case& c : cases) {
    auto checked = check_payload(c.bytes);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.bytes.size();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// Each dropped update fails one check: "b" is offered at revision 1 while the cache holds 2, and
// "c" is current but not watched.
TEST_F(TopicValuesTest, AGroupKeepsOnlyUpdatesStillCurrentForAReportedDevice) {
  watch("sts/i/a");
  watch("sts/i/b");
  report_connected("d1");
  ASSERT_TRUE(store("sts/i/a", "1"));  // revision 1
  ASSERT_TRUE(store("sts/i/b", "1"));  // revision 2
  ASSERT_TRUE(store("sts/i/c", "1"));  // revision 3, not watched
  auto serialized = [](const char* topic, std::uint64_t revision) {
    return SerializedUpdate{topic, revision, false, "{}"};
  };
  auto group = build_device_update_group(
      values(), "d1",
      {serialized("sts/i/a", 1), serialized("sts/i/b", 1), serialized("sts/i/c", 3)});
  ASSERT_TRUE(group);
  ASSERT_EQ(group->updates.size(), 1u);
  EXPECT_EQ(group->updates[0].topic, "sts/i/a");

  // A device reported as disconnected gets no group at all, even for an update that passed a
  // moment ago.
  connections().reported_connection_states.insert("d1", false);
  EXPECT_FALSE(build_device_update_group(values(), "d1", {serialized("sts/i/a", 1)}));
}

// A cached topic notes whether it is watched when its value comes; writing a tick
// must go by the watched set as it is then, in both directions.
TEST_F(TopicValuesTest, ATickIsWrittenByTheWatchedSetAsItIsNowNotWhenTheValuesCame) {
  report_connected("d1");
  watch("sts/i/a");
  watch("sts/i/b");
  ASSERT_TRUE(store("sts/i/a", "1"));
  ASSERT_TRUE(store("sts/i/b", "1"));
  ASSERT_TRUE(store("sts/i/c", "1"));  // not watched yet
  // The queue is not pruned here on purpose: the update of "a" is still pending when it is
  // drained, and only the check made while writing can leave it out.
  connections().active_topics.erase({"d1", "sts/i/a"});
  watch("sts/i/c");
  // "c" was cached before it was watched, so nothing of it is queued; this queues the cached value
  // as a snapshot.
  values().requeue_topic_snapshot({"d1", "sts/i/c"});

  const auto groups = serialize_topic_update(values(), values().pending().drain(500));
  ASSERT_EQ(groups.size(), 1u);
  std::vector<std::string> topics;
  for (const auto& update : groups[0].updates) topics.push_back(update.topic);
  EXPECT_EQ(topics, (std::vector<std::string>{"sts/i/b", "sts/i/c"}));
  EXPECT_TRUE(groups[0].updates[1].snapshot);
}

// Queued as a snapshot of what the page already had, then changed on the wire before
// the tick: what goes out is the new value, live.
TEST_F(TopicValuesTest, ASnapshotThatChangesBeforeTheTickGoesOutAsTheNewLiveRevision) {
  report_connected("d1");
  watch("sts/i/a");
  ASSERT_TRUE(store("sts/i/a", "1"));
  // Takes the live update of revision 1 out of the queue, so that the requeue below stands there
  // as a snapshot and does not merge with a live one.
  ASSERT_EQ(values().pending().drain(10).size(), 1u);
  values().requeue_topic_snapshot({"d1", "sts/i/a"});
  ASSERT_TRUE(values().pending().find({"d1", "sts/i/a"})->snapshot);
  // Revision 2 merges into the pending snapshot. Being newer, it brings its own kind along, so the
  // update turns live.
  ASSERT_TRUE(store("sts/i/a", "2"));

  const auto groups = serialize_topic_update(values(), values().pending().drain(500));
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].updates.size(), 1u);
  const SerializedUpdate& update = groups[0].updates[0];
  EXPECT_EQ(update.revision, 2u);
  EXPECT_FALSE(update.snapshot);
  const auto text = json::parse(update.text);
  EXPECT_EQ(text["revision"], 2);
  EXPECT_EQ(text["payload"], "2");
  EXPECT_EQ(text["source"], "mqtt");
  EXPECT_EQ(text["live"], true);
}

TEST_F(TopicValuesTest, DeliveryStatisticsAreNullWhereNothingIsKnown) {
  auto stats = values().delivery_stats(std::string("d1"));
  EXPECT_TRUE(stats["oldestPendingAgeMs"].is_null());
  EXPECT_TRUE(stats["lastReceivedAt"].is_null());
  EXPECT_TRUE(stats["receiveAgeMs"].is_null());
  EXPECT_TRUE(stats["lastWireReceivedAt"].is_null());
  EXPECT_EQ(stats["scope"], "process");

  watch("sts/i/temp");
  // Wire statistics are noted by a call of their own. The stores below pass no retain flag, so the
  // one retained message counted comes from here.
  values().note_wire_receipt(4, true);
  ASSERT_TRUE(store("sts/i/temp", "20.5"));
  ASSERT_TRUE(store("sts/i/temp", "x", "d2"));
  clock_.advance(250ms);
  // Asking for d1 leaves out the topic stored for d2, so one topic is tracked, not two.
  stats = values().delivery_stats(std::string("d1"));
  EXPECT_EQ(stats["oldestPendingAgeMs"], 250);
  EXPECT_EQ(stats["receiveAgeMs"], 250);
  EXPECT_EQ(stats["trackedTopics"], 1);
  EXPECT_EQ(stats["dirtyTopics"], 1);
  EXPECT_EQ(stats["wireRetained"], 1);
  // The keys must come out in sorted order, as in the other JSON texts compared here.
  std::vector<std::string> keys;
  for (const auto& [key, value] : stats.items()) keys.push_back(key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

}  // namespace
}  // namespace corvane::sessions::testing
