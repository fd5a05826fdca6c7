// Link states, the connection events in both forms, topic owners per device, a
// broker's teardown and the two connection-state snapshots.

#include <thread>

#include <gtest/gtest.h>

#include "mqtt/client.hpp"
#include "session_fixture.hpp"
#include "sessions/connection_state.hpp"

namespace corvane::sessions::testing {
namespace {

using ConnectionStateTest = SessionsFixture;

// The value 0 taken here is in no thread's list. The threads then draw 4 × 1000 values from the
// one counter, each into a list of its own.
TEST(ConnectionEventCounter, StartsAtZeroAndNeverHandsOutAValueTwice) {
  DeviceConnections connections(default_clock());
  EXPECT_EQ(connections.next_connection_seq(), 0u);
  std::vector<std::vector<std::uint64_t>> taken(4);
  std::vector<std::thread> threads;
  for (auto& mine : taken) {
    // `mine` is itself a reference, so capturing it binds each thread to its own element of
    // `taken`, not to the loop variable. The elements stay in place because `taken` is not resized
    // after this.
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) mine.push_back(connections.next_connection_seq());
    });
  }
  // The lists are written without a lock, so they may be read only after every thread has been
  // joined.
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (const auto& mine : taken) all.insert(mine.begin(), mine.end());
  // The set drops duplicates: one value handed out twice would leave 3999 here.
  EXPECT_EQ(all.size(), 4000u);
}

// The device has no link state at first, and its first report still counts as a change, even
// though it says disconnected. Both events of the drop carry the number that the change left in
// the link state.
TEST_F(ConnectionStateTest, AChangeIsReportedOnceInTheReasonFormWithTheStatesNewSeq) {
  // Leftovers of an earlier connection, put in so that the drop has something to clear. None of
  // them may survive into the next connection.
  connections().boot_ready_times.insert("d1", clock_.now());
  connections().pulse_last_seen.insert("d1", clock_.now());
  connections().ping_failure_counts.insert("d1", 2);
  EXPECT_TRUE(set_connection_state(connections(), events_, "d1", "AHU", false, "Connection lost"));
  const auto sent = events_.all();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "device_disconnected");
  EXPECT_EQ(
      sent[0].payload,
      R"({"connected":false,"error":null,"id":"d1","name":"AHU","reason":"Connection lost","seq":1})");
  EXPECT_EQ(sent[1].name, "device_quality_updated");
  EXPECT_EQ(sent[1].payload, R"({"deviceId":"d1","quality":"disconnected","rttMs":null,"seq":1})");
  EXPECT_EQ(connections().link_states.get("d1")->seq, 1u);  // the new entry took 0
  // The entry must exist and hold false; a missing entry would not compare equal to false.
  EXPECT_EQ(connections().reported_connection_states.get("d1"), false);
  EXPECT_FALSE(connections().boot_ready_times.get("d1"));
  EXPECT_FALSE(connections().pulse_last_seen.get("d1"));
  EXPECT_FALSE(connections().ping_failure_counts.get("d1"));

  // The same state with another reason is no change: the reason is not compared, no event goes out
  // and no number is taken.
  EXPECT_FALSE(set_connection_state(connections(), events_, "d1", "AHU", false, "Again"));
  EXPECT_EQ(events_.all().size(), 2u);

  // Moves the clock off the time of the drop, so the two time stamps checked below can only come
  // from this connect.
  clock_.advance(1s);
  EXPECT_TRUE(set_connection_state(connections(), events_, "d1", "AHU", true, "Signed in"));
  EXPECT_EQ(events_.all().back().name, "device_connected");
  // The new entry took 0, the drop 1 and the ignored repeat none, which leaves 2 for the connect.
  EXPECT_EQ(events_.named("device_connected")[0]["seq"], 2);
  const LinkState state = *connections().link_states.get("d1");
  EXPECT_TRUE(state.connected);
  EXPECT_EQ(state.since, clock_.now());
  EXPECT_EQ(state.last_activity, clock_.now());
  EXPECT_EQ(connections().reported_connection_states.get("d1"), true);
}

// The result tells whether a connected entry was turned over. An unknown or idle device gets
// false, and nothing is recorded as reported for it.
TEST_F(ConnectionStateTest, MarkingABrokerDisconnectedChangesOnlyAConnectedDevice) {
  EXPECT_FALSE(mark_broker_disconnected(connections(), "unknown"));
  // This checks that there is no entry at all: a stored false would be a present value and fail
  // here.
  EXPECT_FALSE(connections().reported_connection_states.get("unknown"));
  connections().link_states.insert("idle", new_link_state(connections(), false));
  EXPECT_FALSE(mark_broker_disconnected(connections(), "idle"));
  EXPECT_FALSE(connections().reported_connection_states.get("idle"));

  connections().link_states.insert("live", new_link_state(connections(), true));
  connections().boot_ready_times.insert("live", clock_.now());
  connections().pulse_last_seen.insert("live", clock_.now());
  EXPECT_TRUE(mark_broker_disconnected(connections(), "live"));
  EXPECT_FALSE(connections().link_states.get("live")->connected);
  // The idle entry took 0 and the live one 1. The two calls that changed nothing took no number,
  // so the mark gets 2.
  EXPECT_EQ(connections().link_states.get("live")->seq, 2u);
  EXPECT_EQ(connections().reported_connection_states.get("live"), false);
  EXPECT_FALSE(connections().boot_ready_times.get("live"));
  EXPECT_FALSE(connections().pulse_last_seen.get("live"));
  // The call changes the tables only; telling the page is left to its caller.
  EXPECT_TRUE(events_.all().empty());
}

TEST_F(ConnectionStateTest, HeldTopicsAreCollectedPerDeviceAndPurgedWithTheEmptyOnes) {
  connections().topic_owners.insert({"d1", "a"}, {"main"});
  connections().topic_owners.insert({"d1", "b"}, {"main", "configUI"});
  // An entry whose owner set is empty: nobody holds the topic, so it must not be collected as
  // active, yet the purge has to remove it too.
  connections().topic_owners.insert({"d1", "empty"}, {});
  connections().topic_owners.insert({"d2", "a"}, {"main"});
  auto topics = register_device_topics(connections(), "d1");
  // Sorted because the order in which the table yields its topics is not part of what is checked.
  std::sort(topics.begin(), topics.end());
  EXPECT_EQ(topics, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(connections().active_topics.contains({"d1", "b"}));
  EXPECT_FALSE(connections().active_topics.contains({"d1", "empty"}));
  EXPECT_TRUE(register_device_topics(connections(), "d3").empty());

  // Three entries go: a, b and the ownerless one. The entry of d2 under the same topic name a
  // stays.
  EXPECT_EQ(purge_device_values(connections(), "d1"), 3u);
  EXPECT_EQ(connections().topic_owners.size(), 1u);
  EXPECT_EQ(purge_device_values(connections(), "d1"), 0u);
}

TEST_F(ConnectionStateTest, ForgettingADeviceLeavesNothingLiveOfIt) {
  connections().link_states.insert("d1", new_link_state(connections(), true));
  connections().reported_connection_states.insert("d1", true);
  connections().topic_owners.insert({"d1", "a"}, {"main"});
  connections().active_topics.insert({"d1", "a"});
  ASSERT_TRUE(values().store_received_value({"d1", "a"}, "1", false));
  ASSERT_TRUE(values().store_received_value({"d2", "a"}, "1", false));
  forget_device(connections(), "d1");
  EXPECT_FALSE(connections().link_states.get("d1"));
  EXPECT_FALSE(connections().reported_connection_states.get("d1"));
  EXPECT_EQ(connections().topic_owners.size(), 0u);
  EXPECT_EQ(connections().active_topics.size(), 0u);
  // The value left is that of d2: the cache is cleared by device, not by topic.
  EXPECT_EQ(values().cached_count(), 1u);
  EXPECT_EQ(values().pending().size(), 0u);
}

TEST_F(ConnectionStateTest, TearingDownABrokerDropsItsSessionsPartsAndWakesIt) {
  add_client("127.0.0.5");
  auto [client, loop] = mqtt::make_client(runtime_.executor(), mqtt::MqttOptions{}, 4);
  // The loop is moved into the table and the test keeps no pointer to it, so dropping the table's
  // entry can destroy it. The failing publish below relies on that.
  connections().event_loops["127.0.0.5"] = std::make_shared<mqtt::EventLoop>(std::move(loop));
  // The test keeps its own pointer, so the notifier can still be awaited after the teardown has
  // taken it out of the table.
  auto notifier = std::make_shared<Notifier>();
  connections().session_notifiers.insert("127.0.0.5", notifier);
  connections().link_states.insert("d1", new_link_state(connections(), true));
  std::vector<std::string> forgotten;
  connections().task_hooks.forget_broker_tasks = [&](const std::string& key) {
    forgotten.push_back(key);
  };

  run(tear_down_broker_session(connections(), "127.0.0.5"));
  EXPECT_FALSE(connections().clients_by_broker.get("127.0.0.5"));
  EXPECT_TRUE(connections().event_loops.empty());
  EXPECT_FALSE(connections().session_notifiers.get("127.0.0.5"));
  EXPECT_EQ(forgotten, std::vector<std::string>{"127.0.0.5"});
  // A teardown ends the broker's session, not the device: its link state stays, unlike after
  // forget_device.
  EXPECT_TRUE(connections().link_states.get("d1"));
  EXPECT_FALSE(client.try_publish("t", mqtt::QoS::at_most_once, false, "x"));  // the loop is gone
  // The session's next wait ends at once: the wake-up was kept for it.
  run([&]() -> boost::asio::awaitable<bool> {
    // If the teardown had not notified, or the wake-up had been lost for want of a waiter, this
    // wait would not end.
    co_await notifier->notified();
    co_return true;
  }());

  run(tear_down_broker_session(connections(), "127.0.0.77"));  // nothing there: no failure
}

TEST_F(ConnectionStateTest, TheSnapshotsListEveryLinkStateWithItsOwnSeq) {
  EXPECT_EQ(device_connection_states_text(connections()), "[]");
  emit_all_device_connection_events(connections(), events_);
  EXPECT_TRUE(events_.all().empty());

  // The quote in the id shows that both snapshots escape ids as JSON instead of pasting them in.
  connections().link_states.insert("quote\"d", new_link_state(connections(), false));
  EXPECT_EQ(device_connection_states_text(connections()), R"([["quote\"d",false]])");
  connections().link_states.insert("d2", new_link_state(connections(), true));
  emit_all_device_connection_events(connections(), events_);
  const auto connected = events_.all();
  ASSERT_EQ(connected.size(), 2u);
  // Matched by name, since the order of the two link states is not fixed.
  for (const auto& sent : connected) {
    if (sent.name == "device_connected") {
      // The number is the one d2 got when its entry was made, after 0 went to the other device.
      // The snapshot is handed no device names, so the name is empty.
      EXPECT_EQ(
          sent.payload,
          R"({"connected":true,"error":null,"id":"d2","name":"","reason":"state snapshot","seq":1})");
    } else {
      EXPECT_EQ(sent.name, "device_disconnected");
      EXPECT_EQ(sent.payload, R"({"connected":false,"error":null,"id":"quote\"d","name":"",)"
                              R"("reason":"state snapshot","seq":0})");
    }
  }
  EXPECT_EQ(connections().next_connection_seq(), 2u);  // the snapshot took no number
}

// Unlike the reason form, whose keys come in alphabetical order, this text keeps id, name,
// connected, error, seq, and the error key is written as null when there is none.
TEST(ConnectionEventText, TheRecordFormKeepsItsOrderWithANullError) {
  EXPECT_EQ(connection_event_text({"d1", "AHU", true, std::nullopt, 7}),
            R"({"id":"d1","name":"AHU","connected":true,"error":null,"seq":7})");
  EXPECT_EQ(connection_event_text({"d1", "AHU", false, "Disconnected", 8}),
            R"({"id":"d1","name":"AHU","connected":false,"error":"Disconnected","seq":8})");
  // The byte 0xff is not valid UTF-8 and cannot stand in JSON text; the result is then an empty
  // object instead of an exception.
  EXPECT_EQ(connection_event_text({"\xff", "", false, std::nullopt, 0}), "{}");
}

}  // namespace
}  // namespace corvane::sessions::testing
