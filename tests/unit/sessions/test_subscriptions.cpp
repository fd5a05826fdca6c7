// Topic subscriptions with owners: who holds a topic, when the broker subscription ends,
// the snapshots a new holder gets, the system topics and the alarm refresh.

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "sessions/subscriptions.hpp"

namespace corvane::sessions::testing {
namespace {

// Owners, active topics and values are kept per device and topic, while a broker subscription
// serves all devices on its address. That is why d1 and d2 share one: a release for d1 has to take
// d2 into account.
class SubscriptionsTest : public SessionsFixture {
 protected:
  SubscriptionsTest() {
    // d1 and d2 share one broker; d3 has its own.
    set_groups({device("d1", "127.0.0.5"), device("d2", "127.0.0.5"), device("d3", "127.0.0.6")});
  }
  // Returning does not mean the broker was asked. For owners other than configApply the tests wait
  // for the client's requests with eventually.
  Status subscribe(const std::string& id, std::vector<std::string> topics,
                   const std::string& owner) {
    return run(subscribe_device_topics_or_queue(*sessions_, id, std::move(topics), owner));
  }
  Status release(const std::string& id, std::vector<std::string> topics, const std::string& owner) {
    return run(unsubscribe_device_topics(*sessions_, id, topics, owner));
  }
  // Only marks the link as connected; no session code runs and no request is sent.
  void connect(const std::string& id) {
    auto state = new_link_state_connected();
    connections().link_states.insert(id, state);
  }
  static LinkState new_link_state_connected() {
    LinkState state;
    state.connected = true;
    return state;
  }
  // No value means that nobody holds the topic: the entry goes with its last owner and is not left
  // as an empty set.
  std::optional<std::set<std::string>> owners(const std::string& id, const std::string& topic) {
    return connections().topic_owners.get({id, topic});
  }
  bool store(const std::string& id, const std::string& topic, std::string payload) {
    return values().store_received_value({id, topic}, std::move(payload), false);
  }
};

TEST_F(SubscriptionsTest, ATopicStaysHeldUntilItsLastOwnerLetsGo) {
  auto client = add_client("127.0.0.5");
  connect("d1");
  ASSERT_TRUE(subscribe("d1", {"sts/i/temp"}, "main"));
  ASSERT_TRUE(subscribe("d1", {"sts/i/temp"}, "configUI"));
  ASSERT_TRUE(store("d1", "sts/i/temp", "21"));
  // Nobody subscribed for d2, yet it has a value, since a shared broker subscription can fill both
  // devices' copies.
  ASSERT_TRUE(store("d2", "sts/i/temp", "22"));

  ASSERT_TRUE(release("d1", {"sts/i/temp"}, "main"));
  EXPECT_EQ(owners("d1", "sts/i/temp"), std::set<std::string>{"configUI"});
  EXPECT_TRUE(events_.named("device_topics_released").empty());
  EXPECT_TRUE(values().has_cached_value({"d1", "sts/i/temp"}));

  ASSERT_TRUE(release("d1", {"sts/i/temp"}, "configUI"));
  EXPECT_FALSE(owners("d1", "sts/i/temp"));
  EXPECT_FALSE(connections().active_topics.contains({"d1", "sts/i/temp"}));
  EXPECT_FALSE(values().has_cached_value({"d1", "sts/i/temp"}));
  EXPECT_FALSE(values().has_cached_value({"d2", "sts/i/temp"}));  // the sibling's copy goes too
  const auto released = events_.named("device_topics_released");
  // One event for each device on the broker, the one that released first. Both carry a revision
  // from the same sequence as the stored values: the two stores come first, so the releases lie
  // above 2 and the second above the first.
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0]["deviceId"], "d1");
  EXPECT_EQ(released[0]["topics"], json::array({"sts/i/temp"}));
  EXPECT_EQ(released[1]["deviceId"], "d2");
  EXPECT_GT(released[1]["releasedRevision"], released[0]["releasedRevision"]);
  EXPECT_GT(released[0]["releasedRevision"], 2);  // after both stored values
  // Finding the prefix at position 0 means the text starts with it, which pins the order of the
  // first two keys as well as their presence.
  EXPECT_EQ(events_.all().back().payload.dump().rfind(R"({"deviceId":"d2","releasedRevision":)", 0),
            0u);
  // The second owner sends its own subscribe although the topic is already held, but only the last
  // release sends an unsubscribe.
  EXPECT_TRUE(eventually([&] {
    return client->requests() == std::vector<std::string>{"subscribe sts/i/temp",
                                                          "subscribe sts/i/temp",
                                                          "unsubscribe sts/i/temp"};
  }));
}

// An unsubscribe goes out only if no sibling holds the topic, the unit is connected and the
// session does not read the topic itself. The events follow a different rule: the unconnected unit
// sends no request, yet both devices are told, because nothing else holds the subscription.
TEST_F(SubscriptionsTest, WhenTheSubscriptionEnds) {
  struct Case {
    const char* what;
    const char* topic;
    bool sibling_holds;
    bool connected;
    bool unsubscribed;
    bool value_kept;
    std::size_t events;  // d1's, then d2's when the broker subscription may end
  };
  // Each row has a topic of its own because owners and values outlive a row: d2 still holds
  // sts/i/b when the next row runs.
  const Case cases[] = {
      {"no one else holds it", "sts/i/a", false, true, true, false, 2},
      {"the sibling on the same broker holds it", "sts/i/b", true, true, false, false, 1},
      {"the unit is not connected", "sts/i/c", false, false, false, false, 2},
      // The session itself reads these: the release never ends their subscription
      // nor drops the value it would not get again.
      {"a metadata topic of the session", "ui/login", false, true, false, true, 1},
      {"a system topic", "cfg/i/displayInCelsius", false, true, false, true, 1},
  };
  ASSERT_TRUE(sessions_->system_topics().add("cfg/i/displayInCelsius"));
  for (const Case& c : cases) {
    // A new client starts with an empty request list, and dropping the link state keeps an earlier
    // row's connection out of the unconnected one.
    connections().clients_by_broker.remove("127.0.0.5");
    auto client = add_client("127.0.0.5");
    connections().link_states.remove("d1");
    if (c.connected) connect("d1");
    if (c.sibling_holds) {
      ASSERT_TRUE(subscribe("d2", {c.topic}, "main"));
    }
    ASSERT_TRUE(subscribe("d1", {c.topic}, "postAdd"));
    ASSERT_TRUE(store("d1", c.topic, "v"));
    // Clears what the subscribes and the store emitted, so that only the release's events are
    // counted.
    events_.clear();
    ASSERT_TRUE(release("d1", {c.topic}, "postAdd"));
    const std::string request = std::string("unsubscribe ") + c.topic;
    auto unsubscribed = [&] {
      const auto requests = client->requests();
      return std::find(requests.begin(), requests.end(), request) != requests.end();
    };
    // An expected request gets up to 5 s to arrive and ends the wait at once. An absent one has no
    // signal to wait for, so it is watched for 50 ms.
    EXPECT_EQ(eventually(unsubscribed, c.unsubscribed ? 5000ms : 50ms), c.unsubscribed) << c.what;
    EXPECT_EQ(values().has_cached_value({"d1", c.topic}), c.value_kept) << c.what;
    const auto released = events_.named("device_topics_released");
    ASSERT_EQ(released.size(), c.events) << c.what;
    EXPECT_EQ(released[0]["deviceId"], "d1") << c.what;
  }
}

// A release by an owner that holds nothing still succeeds, for a held topic and an unknown one
// alike. Only an unknown device is an error.
TEST_F(SubscriptionsTest, ReleasingWhatTheOwnerDoesNotHoldChangesNothing) {
  ASSERT_TRUE(subscribe("d1", {"sts/i/temp"}, "main"));
  ASSERT_TRUE(release("d1", {"sts/i/temp", "sts/i/never"}, "popup"));
  EXPECT_EQ(owners("d1", "sts/i/temp"), std::set<std::string>{"main"});
  EXPECT_TRUE(events_.named("device_topics_released").empty());
  EXPECT_EQ(release("d9", {"sts/i/temp"}, "main").error(), "Device not found");
}

TEST_F(SubscriptionsTest, WithoutClientsTheTopicsWaitForTheBrokerAndCachedValuesStillArrive) {
  ASSERT_TRUE(store("d2", "ui/deviceNickname", "AHU 1"));
  ::testing::internal::CaptureStdout();
  // The blank topic is dropped, so three names give two queued topics. They count as active at
  // once, and d1 receives the nickname cached for d2 because both are on the same broker.
  ASSERT_TRUE(subscribe("d1", {"ui/deviceNickname", " ", "sts/i/temp"}, "main"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[MQTT] No clients available for device d1, queued 2 topics for later subscription\n");
  EXPECT_EQ(connections().queued_subscriptions.get("d1"),
            (std::set<std::string>{"sts/i/temp", "ui/deviceNickname"}));
  EXPECT_TRUE(connections().active_topics.contains({"d1", "sts/i/temp"}));
  EXPECT_EQ(values().cached_value({"d1", "ui/deviceNickname"}), "AHU 1");
  // The copied value waits for delivery under d1's own key and is marked as a snapshot, which
  // tells it apart from one the broker sent.
  const auto snapshot = values().pending().find({"d1", "ui/deviceNickname"});
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(values().revision_of({"d1", "ui/deviceNickname"})->source, TopicSource::snapshot);

  // An empty client list counts as a broker with clients: nothing is queued.
  connections().clients_by_broker.insert("127.0.0.6", {});
  ASSERT_TRUE(subscribe("d3", {"sts/i/temp"}, "main"));
  EXPECT_FALSE(connections().queued_subscriptions.get("d3"));
  EXPECT_EQ(owners("d3", "sts/i/temp"), std::set<std::string>{"main"});

  const int loads = group_loads_;
  // Blank names are removed before the device is looked up, so even the unknown d9 succeeds here.
  // With one real topic the same call fails and leaves no owner behind.
  ASSERT_TRUE(subscribe("d9", {"", "\t"}, "main"));  // nothing to hold: no groups read
  EXPECT_EQ(group_loads_, loads);
  EXPECT_EQ(subscribe("d9", {"sts/i/temp"}, "main").error(), "Device not found");
  EXPECT_FALSE(owners("d9", "sts/i/temp"));
}

TEST_F(SubscriptionsTest, ConfigApplyWaitsForEachRequestAndReportsARefusal) {
  auto client = add_client("127.0.0.5");
  ASSERT_TRUE(subscribe("d1", {"cfg/i/a"}, "configApply"));
  EXPECT_EQ(client->requests(),
            std::vector<std::string>{"subscribe cfg/i/a"});  // before the answer
  client->refuse = true;
  EXPECT_EQ(subscribe("d1", {"cfg/i/b", "cfg/i/c"}, "configApply").error(),
            "Failed to subscribe to cfg/i/b: Event loop has ended");
  // The refusal of cfg/i/b does not undo ownership: configApply holds cfg/i/c although the call
  // returned an error.
  EXPECT_EQ(owners("d1", "cfg/i/c"), std::set<std::string>{"configApply"});
}

TEST_F(SubscriptionsTest, ResubscribeQueuesTheHeldTopicsForTheNextConnect) {
  ASSERT_TRUE(subscribe("d1", {"sts/i/a", "sts/i/b"}, "main"));
  // With no client, the subscribe above has already queued both topics. Emptying the queue and the
  // active set proves that what is found later was rebuilt from the owners.
  connections().queued_subscriptions.remove("d1");
  connections().active_topics.clear();
  ::testing::internal::CaptureStdout();
  resubscribe_device_topics(*sessions_, "d1");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[MQTT] Queued 2 active topics for background restore for d1\n");
  EXPECT_EQ(connections().queued_subscriptions.get("d1"),
            (std::set<std::string>{"sts/i/a", "sts/i/b"}));
  EXPECT_TRUE(connections().active_topics.contains({"d1", "sts/i/b"}));
}

TEST_F(SubscriptionsTest, SystemTopicsStopAtFiveHundredAndGoToEveryBroker) {
  auto a = add_client("127.0.0.5");
  auto b = add_client("127.0.0.6");
  std::vector<std::string> topics;
  // Topics t0 to t499 fill the limit exactly, so the next unknown name is the first to be refused.
  for (int i = 0; i < 500; ++i) topics.push_back("cfg/i/t" + std::to_string(i));
  // The coroutine uses the lambda's captures by reference, which works because run returns only
  // after it has finished.
  run([&]() -> boost::asio::awaitable<bool> {
    co_await subscribe_system_topics(*sessions_, topics);
    co_return true;
  }());
  EXPECT_EQ(a->requests().size(), 500u);
  ::testing::internal::CaptureStdout();
  // The limit counts distinct topics. The new name would be number 501 and is skipped without
  // ending the loop, while t7 is already known and is sent again, giving 501 requests for each
  // broker.
  const std::vector<std::string> more = {"cfg/i/new", "cfg/i/t7"};
  run([&]() -> boost::asio::awaitable<bool> {
    co_await subscribe_system_topics(*sessions_, more);
    co_return true;
  }());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[MQTT] system topic subscription limit reached; ignoring cfg/i/new\n");
  EXPECT_EQ(b->requests().back(), "subscribe cfg/i/t7");
  EXPECT_EQ(b->requests().size(), 501u);
}

TEST_F(SubscriptionsTest, TheAlarmRefreshIsSingleFlightAndStopsAtTheFirstRefusal) {
  auto saved = add_client("127.0.0.5");
  // No saved device has this address, so the refresh must leave its client alone.
  auto unsaved = add_client("127.0.0.99");
  {
    // Holding the permit stands for a refresh in progress. The second call reports success without
    // sending anything, and the end of the block gives the permit back for the real run.
    auto busy = sessions_->alarm_refresh_permit().try_acquire();
    ASSERT_TRUE(busy);
    EXPECT_TRUE(run(refresh_device_alarms(*sessions_)));
    EXPECT_TRUE(saved->requests().empty());
  }
  EXPECT_TRUE(run(refresh_device_alarms(*sessions_)));
  EXPECT_EQ(saved->requests(),
            (std::vector<std::string>{"unsubscribe note/i/active", "subscribe note/i/active"}));
  EXPECT_TRUE(unsaved->requests().empty());
  // The refused unsubscribe ends the refresh before its subscribe, as the error text shows.
  saved->refuse = true;
  EXPECT_EQ(run(refresh_device_alarms(*sessions_)).error(),
            "Alarm unsubscribe failed: Event loop has ended");
  // The permit must come back after a failure too; otherwise each later refresh would take the
  // busy path and report success without doing any work.
  EXPECT_EQ(sessions_->alarm_refresh_permit().available(), 1u);
}

}  // namespace
}  // namespace corvane::sessions::testing
