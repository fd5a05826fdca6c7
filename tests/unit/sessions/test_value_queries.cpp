// The topic value and alarm queries, the metadata refresh, the alarm list reader and
// the transient-topic reset, on the manual clock.

#include <set>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "sessions/session_commands.hpp"
#include "sessions/value_queries.hpp"

namespace corvane::sessions::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class ValueQueriesTest : public SessionsFixture {
 protected:
  ValueQueriesTest() { set_groups({device("d1", "127.0.0.5"), device("d2", "127.0.0.5")}); }
  bool store(const std::string& id, const std::string& topic, std::string payload) {
    return values().store_received_value({id, topic}, std::move(payload), false);
  }
  std::future<Pairs> ask(std::string id, std::vector<std::string> topics) {
    return boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()),
                                 get_topic_values(*sessions_, std::move(id), std::move(topics)),
                                 boost::asio::use_future);
  }
  bool asleep(std::size_t n) {
    return eventually([&] { return clock_.sleeper_count() == n; });
  }
};

TEST_F(ValueQueriesTest, CachedTopicsComeFirstThenMetadataAndOtherMissingTopicsAreLeftOut) {
  ASSERT_TRUE(store("d1", "sts/i/temp", "21"));
  ASSERT_TRUE(store("d2", "ui/login", R"({"admin":{}})"));
  EXPECT_EQ(
      ask("d1", {"ui/deviceNickname", "sts/i/missing", "ui/login", "sts/i/temp"}).get(),
      (Pairs{{"sts/i/temp", "21"}, {"ui/deviceNickname", ""}, {"ui/login", R"({"admin":{}})"}}));
  // The borrowed value is the device's own now, as a snapshot.
  EXPECT_EQ(values().revision_of({"d1", "ui/login"})->source, TopicSource::snapshot);
}

TEST_F(ValueQueriesTest, AUnitThatJustBecameReadyIsGivenHalfASecondPerMetadataTopic) {
  connections().boot_ready_times.insert("d1", clock_.now());
  auto answer = ask("d1", {"ui/deviceNickname", "Corvane/version/app"});
  ASSERT_TRUE(asleep(1));
  clock_.advance(50ms);
  ASSERT_TRUE(asleep(1));
  clock_.advance(50ms);
  ASSERT_TRUE(asleep(1));
  clock_.advance(20ms);
  ASSERT_TRUE(store("d1", "ui/deviceNickname", "AHU 1"));  // arrives 120 ms into the wait
  clock_.advance(30ms);
  ASSERT_TRUE(asleep(1));  // found at the look of 150 ms; the version is waited for now
  for (int look = 0; look < 10; ++look) {
    ASSERT_EQ(answer.wait_for(0s), std::future_status::timeout);
    clock_.advance(50ms);
    if (look < 9) {
      ASSERT_TRUE(asleep(1));
    }
  }
  EXPECT_EQ(answer.get(), (Pairs{{"ui/deviceNickname", "AHU 1"}, {"Corvane/version/app", ""}}));

  // Ready more than 10 s ago: no wait.
  clock_.advance(11s);
  EXPECT_EQ(ask("d1", {"ui/login"}).get(), (Pairs{{"ui/login", ""}}));
  connections().boot_ready_times.insert("d1", clock_.now() - 10s - 1ms);
  EXPECT_EQ(ask("d1", {"ui/login"}).get(), (Pairs{{"ui/login", ""}}));
  // Ready exactly 10 s ago: still waited for.
  connections().boot_ready_times.insert("d1", clock_.now() - 10s);
  auto edge = ask("d1", {"ui/login"});
  ASSERT_TRUE(asleep(1));
  ASSERT_TRUE(store("d1", "ui/login", R"({"tech":{}})"));
  clock_.advance(50ms);
  EXPECT_EQ(edge.get(), (Pairs{{"ui/login", R"({"tech":{}})"}}));
}

// The refresh gives a unit that was ready within the last 10 s half a second to send its
// retained metadata, then copies the login record and the nickname, and only those, from
// the first sibling that holds each, unless the device holds its own.
TEST_F(ValueQueriesTest, AMetadataRefreshWaitsHalfASecondForALiveUnitThenBorrowsFromASibling) {
  set_groups({device("d1", "127.0.0.5"), device("d2", "127.0.0.5"), device("d3", "127.0.0.5"),
              device("d4", "127.0.0.6")});
  ASSERT_TRUE(store("d1", "ui/login", "L1"));
  ASSERT_TRUE(store("d1", "Corvane/version/app", "4.2.0"));
  ASSERT_TRUE(store("d3", "ui/login", "L3"));
  ASSERT_TRUE(store("d3", "ui/deviceNickname", "N3"));
  ASSERT_TRUE(store("d4", "ui/deviceNickname", "N4"));  // another unit: no sibling
  const auto refresh = [&](std::string id) {
    return boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()),
                                 refresh_device_metadata(*sessions_, std::move(id)),
                                 boost::asio::use_future);
  };

  // d2 holds the four topics already: nothing is subscribed, only the wait and the
  // sibling's values remain.
  const std::vector<std::string> metadata = {"Corvane/version/app", "Corvane/version/app/appID",
                                             "ui/login", "ui/deviceNickname"};
  for (const std::string& topic : metadata) connections().active_topics.insert({"d2", topic});
  auto client = add_client("127.0.0.5");
  connections().boot_ready_times.insert("d2", clock_.now() - 10s);
  auto waiting = refresh("d2");
  ASSERT_TRUE(asleep(1));
  clock_.advance(499ms);
  ASSERT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  EXPECT_FALSE(values().has_cached_value({"d2", "ui/login"})) << "borrowed before the wait";
  clock_.advance(1ms);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(values().cached_value({"d2", "ui/login"}), "L1");  // d1 comes before d3
  EXPECT_EQ(values().cached_value({"d2", "ui/deviceNickname"}), "N3");
  EXPECT_EQ(values().revision_of({"d2", "ui/login"})->source, TopicSource::snapshot);
  EXPECT_EQ(values().revision_of({"d2", "ui/deviceNickname"})->source, TopicSource::snapshot);
  EXPECT_FALSE(values().has_cached_value({"d2", "Corvane/version/app"}));
  EXPECT_TRUE(client->requests().empty());

  // Ready more than 10 s ago, or never: no wait. A device's own values stay; the topics
  // are held under the refresh's own name.
  connections().boot_ready_times.insert("d3", clock_.now() - 10s - 1ms);
  for (const char* id : {"d3", "d4"}) {
    auto at_once = refresh(id);
    ASSERT_EQ(at_once.wait_for(5s), std::future_status::ready) << id;
    EXPECT_TRUE(at_once.get());
  }
  EXPECT_EQ(values().cached_value({"d3", "ui/login"}), "L3");
  EXPECT_EQ(values().revision_of({"d3", "ui/login"})->source, TopicSource::mqtt);
  EXPECT_FALSE(values().has_cached_value({"d4", "ui/login"}));
  EXPECT_EQ(values().cached_value({"d4", "ui/deviceNickname"}), "N4");
  for (const std::string& topic : metadata) {
    EXPECT_EQ(connections().topic_owners.get({"d3", topic}),
              std::set<std::string>{"metadata_initial"})
        << topic;
  }
}

TEST(ParseActiveAlarms, ReadsEachShapeAndNamesTheAlarmType) {
  struct Case {
    const char* payload;
    const char* alarms;
  };
  const Case cases[] = {
      {R"({"alarms":[{"level":"MAJOR","code":7}],"ts":1})",
       R"([{"alarm_type":"major","code":7,"level":"MAJOR"}])"},
      {R"([{"severity":"Warn"},{"severity":"\u0130"}])",
       R"([{"alarm_type":"warn","severity":"Warn"},{"alarm_type":"i\u0307","severity":"\u0130"}])"},
      {R"({"active":[{"type":"Filter"}],"alarms":null})",
       R"([{"alarm_type":"filter","type":"Filter"}])"},
      {R"({"level":3,"type":"Door","alarm_type":"old"})",
       R"([{"alarm_type":"door","level":3,"type":"Door"}])"},
      {R"({"code":1,"alarms":{},"active":2})", R"([{"code":1}])"},
      {R"([1,"text",{"level":null}])", R"([1,"text",{"level":null}])"},
      {"42", "[]"},
      {"", "[]"},
      {"not json", "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_active_alarms(c.payload), json::parse(c.alarms)) << c.payload;
  }
  // A unit's list nested too deep to copy into the event is no list at all.
  const std::string deep = std::string(400'000, '[') + std::string(400'000, ']');
  const json alarms = parse_active_alarms(deep);
  EXPECT_EQ(alarms, json::array());
  EXPECT_EQ(alarms_event_text(alarms, "d1"), R"({"alarms":[],"deviceId":"d1"})");
}

TEST(TransientTopics, RequestAndStatusTopicsExceptImportExportAndTheConfigResult) {
  const std::pair<const char*, bool> cases[] = {
      {"sp/i/", true},
      {"sts/i/temp", true},
      {"cfg/i/displayInCelsius", true},
      {"ctrl/i/fan", true},
      {"sts/i/gc/configResult", false},
      {"sts/i/importExport/state", false},
      {"ui/login", false},
      {"STS/i/temp", false},
      {"sts/temp", false},
  };
  for (const auto& [topic, transient] : cases)
    EXPECT_EQ(is_transient_topic(topic), transient) << topic;
}

TEST_F(ValueQueriesTest, CurrentAlarmsGoOutForEverySavedDeviceWithACachedList) {
  records::Group other;
  other.id = "g2";
  other.name = "Roof";
  other.devices = {device("d1", "127.0.0.5")};
  groups_.groups.push_back(other);  // d1 is saved twice
  ASSERT_TRUE(store("d1", "note/i/active", R"([{"level":"MAJOR"}])"));
  ASSERT_TRUE(run([&]() -> boost::asio::awaitable<bool> {
    co_await get_current_alarms(*sessions_);
    co_return true;
  }()));
  const auto sent = events_.all();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "device_alarms_updated");
  EXPECT_EQ(sent[0].payload,
            R"({"alarms":[{"alarm_type":"major","level":"MAJOR"}],"deviceId":"d1"})");
}

TEST_F(ValueQueriesTest, AResetBlanksWatchedTransientTopicsTenSecondsLaterUnlessTheUnitSentThem) {
  for (const char* topic : {"sts/i/a", "sts/i/b", "sts/i/unwatched", "ui/login"}) {
    ASSERT_TRUE(store("d1", topic, "1"));
    if (std::string(topic) != "sts/i/unwatched") connections().active_topics.insert({"d1", topic});
  }
  reset_transient_topics(
      *sessions_,
      {{"d1", "sts/i/a"}, {"d1", "sts/i/b"}, {"d1", "sts/i/unwatched"}, {"d1", "ui/login"}});
  EXPECT_FALSE(values().has_cached_value({"d1", "sts/i/a"}));
  EXPECT_FALSE(values().has_cached_value({"d1", "sts/i/unwatched"}));
  EXPECT_TRUE(values().has_cached_value({"d1", "ui/login"}));
  ASSERT_TRUE(asleep(1));
  clock_.advance(3s);
  // A second reset of "a" takes it over; the unit's own value of "b" is kept.
  reset_transient_topics(*sessions_, {{"d1", "sts/i/a"}});
  ASSERT_TRUE(store("d1", "sts/i/b", "fresh"));
  ASSERT_TRUE(asleep(2));
  clock_.advance(7s);
  ASSERT_TRUE(asleep(1));
  EXPECT_FALSE(values().has_cached_value({"d1", "sts/i/a"}));
  EXPECT_EQ(values().cached_value({"d1", "sts/i/b"}), "fresh");
  EXPECT_FALSE(values().has_cached_value({"d1", "sts/i/unwatched"}));
  clock_.advance(3s);
  ASSERT_TRUE(eventually([&] { return values().has_cached_value({"d1", "sts/i/a"}); }));
  EXPECT_EQ(values().cached_value({"d1", "sts/i/a"}), "");
  EXPECT_EQ(values().revision_of({"d1", "sts/i/a"})->source, TopicSource::reconcile);
}

}  // namespace
}  // namespace corvane::sessions::testing
