// The graceful MQTT shutdown: its order, its bounds, and a real client that ends its
// connection with DISCONNECT.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "mqtt/client.hpp"
#include "session_fixture.hpp"
#include "sessions/session_handlers.hpp"
#include "sessions/shutdown.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "unit/mqtt/mqtt_test_support.hpp"

namespace corvane::sessions::testing {
namespace {

// A client whose disconnect never completes.
class SilentClient final : public MqttClientHandle {
 public:
  explicit SilentClient(Clock& clock) : clock_(clock) {}
  boost::asio::awaitable<Status> subscribe(std::string) override { co_return Status{}; }
  boost::asio::awaitable<Status> unsubscribe(std::string) override { co_return Status{}; }
  boost::asio::awaitable<Status> publish(std::string, std::string, mqtt::QoS, bool) override {
    co_return Status{};
  }
  boost::asio::awaitable<Status> disconnect() override {
    co_await clock_.sleep_for(std::chrono::hours(1));
    co_return Status{};
  }

 private:
  Clock& clock_;
};

class ShutdownTest : public SessionsFixture {
 protected:
  void start_batching() {
    run([this]() -> boost::asio::awaitable<bool> {
      co_await sessions_->batching().start_mqtt_batching();
      co_return true;
    }());
    ASSERT_TRUE(eventually([&] { return clock_.sleeper_count() == 3; }));
  }
  void add_broker(const std::string& broker, std::shared_ptr<Notifier> notifier) {
    connections().session_notifiers.insert(broker, std::move(notifier));
    auto [client, loop] = mqtt::make_client(runtime_.executor(), mqtt::MqttOptions{}, 4);
    connections().event_loops[broker] = std::make_shared<mqtt::EventLoop>(std::move(loop));
  }
  std::future<bool> shut_down() {
    return boost::asio::co_spawn(
        boost::asio::make_strand(runtime_.executor()),
        [this]() -> boost::asio::awaitable<bool> {
          co_await on_main_window_closed(*sessions_);
          co_return true;
        },
        boost::asio::use_future);
  }
};

TEST_F(ShutdownTest, EverythingThatTalksToUnitsIsStoppedInOrderAndNothingRestarts) {
  start_batching();
  std::vector<std::shared_ptr<ScriptedClient>> clients;
  std::vector<std::shared_ptr<Notifier>> notifiers;
  for (const char* broker : {"127.0.0.5", "127.0.0.6"}) {
    notifiers.push_back(std::make_shared<Notifier>());
    add_broker(broker, notifiers.back());
    clients.push_back(add_client(broker));
    clients.push_back(add_client(broker));
  }
  connections().link_states.insert("d1", LinkState{clock_.now(), clock_.now(), 0, 0, true});
  std::vector<std::string> steps;
  auto& hooks = connections().task_hooks;
  hooks.abort_all_session_tasks = [&] { steps.push_back("abort sessions"); };
  hooks.cancel_background_tasks = [&] { steps.push_back("cancel monitors"); };
  hooks.clear_supervision_tables = [&] { steps.push_back("clear tables"); };

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(shut_down().get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[SHUTDOWN] Main window closed \u2014 initiating graceful MQTT shutdown\n"
            "[SHUTDOWN] Graceful MQTT shutdown complete\n");
  for (const auto& client : clients)
    EXPECT_EQ(client->requests(), std::vector<std::string>{"disconnect"});
  EXPECT_EQ(steps, (std::vector<std::string>{"abort sessions", "cancel monitors", "clear tables"}));
  EXPECT_EQ(connections().clients_by_broker.size(), 0u);
  EXPECT_EQ(connections().session_notifiers.size(), 0u);
  EXPECT_TRUE(connections().event_loops.empty());
  EXPECT_EQ(connections().link_states.size(), 0u);
  for (const auto& notifier : notifiers) {  // each session was woken once
    run([&]() -> boost::asio::awaitable<bool> {
      co_await notifier->notified();
      co_return true;
    }());
  }
  EXPECT_FALSE(sessions_->batching().supervisor_running());
  EXPECT_FALSE(sessions_->batching().worker_id());
  EXPECT_TRUE(events_.all().empty());  // no connection events
  EXPECT_EQ(clock_.sleeper_count(), 0u);
}

TEST_F(ShutdownTest, AClientThatNeverFinishesHoldsTheShutdownHalfASecondAtMost) {
  connections().clients_by_broker.insert("127.0.0.5", {std::make_shared<SilentClient>(clock_)});
  auto done = shut_down();
  ASSERT_TRUE(eventually([&] { return clock_.sleeper_count() == 2; }));  // the client and the grace
  clock_.advance(499ms);
  EXPECT_EQ(done.wait_for(20ms), std::future_status::timeout);
  clock_.advance(1ms);
  EXPECT_TRUE(done.get());
  EXPECT_EQ(connections().clients_by_broker.size(), 0u);
}

// The sessions that would record their devices' disconnect are stopped first: the
// shutdown records the devices still connected itself, waits for each write it begins,
// and begins none after its grace.
TEST_F(ShutdownTest, DevicesLeftConnectedAreRecordedDisconnectedAndEachWriteIsWaitedFor) {
  for (const auto& [id, connected] : {std::pair{"d1", true}, std::pair{"d2", false},
                                      std::pair{"d3", true}, std::pair{"d4", true}}) {
    connections().link_states.insert(id, LinkState{clock_.now(), clock_.now(), 0, 0, connected});
  }
  // Owned by the hooks, which a shutdown left running by a failed check still calls.
  struct Steps {
    std::mutex mutex;
    std::vector<std::string> list;
    void add(std::string text) {
      std::lock_guard lock(mutex);
      list.push_back(std::move(text));
    }
    std::vector<std::string> all() {
      std::lock_guard lock(mutex);
      return list;
    }
    std::size_t writes_begun() {
      std::lock_guard lock(mutex);
      return std::count_if(list.begin(), list.end(),
                           [](const std::string& s) { return s.starts_with("write "); });
    }
  };
  const auto recorded = std::make_shared<Steps>();
  connections().task_hooks.clear_supervision_tables = [recorded] { recorded->add("clear tables"); };
  sessions_->hooks().update_device_metadata =
      [this, recorded](std::string id,
                       records::DeviceMetadataUpdate update) -> boost::asio::awaitable<Status> {
    EXPECT_EQ(update.connected, false);
    recorded->add("write " + id);
    co_await clock_.sleep_for(600ms);
    recorded->add("written " + id);
    co_return Status{};
  };
  auto done = shut_down();
  for (std::size_t write = 1; write <= 2; ++write) {
    // The clock moves only once this write sleeps on it: the shutdown's earlier waits on
    // the clock (the session tasks' stop) have all ended by the time a write begins.
    ASSERT_TRUE(eventually(
        [&] { return recorded->writes_begun() == write && clock_.sleeper_count() == 1; }, 20s))
        << "write " << write << " did not begin";
    clock_.advance(599ms);
    EXPECT_EQ(done.wait_for(20ms), std::future_status::timeout) << "a write was cut off";
    clock_.advance(1ms);
  }
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << "the shutdown did not end";
  ASSERT_TRUE(done.get());
  // Two writes filled the grace: the third device is left as it is.
  const std::vector<std::string> steps = recorded->all();
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0], "clear tables");
  for (std::size_t i = 1; i < 5; i += 2) {
    EXPECT_TRUE(steps[i].starts_with("write d") && steps[i] != "write d2") << steps[i];
    EXPECT_EQ(steps[i + 1], "written " + steps[i].substr(6));
  }
  EXPECT_NE(steps[1], steps[3]);
  EXPECT_TRUE(events_.all().empty());
}

// A session that comes up while the console closes (its unit answered just then) writes
// no "connected" record: the shutdown may have looked for connected devices before it,
// and nothing would record the unit as disconnected after.
TEST_F(ShutdownTest, ASessionThatComesUpWhileTheConsoleClosesRecordsNothing) {
  auto written = std::make_shared<std::vector<std::string>>();
  sessions_->hooks().update_device_metadata =
      [written](std::string id,
                records::DeviceMetadataUpdate update) -> boost::asio::awaitable<Status> {
    written->push_back(id + (update.connected == true ? " connected" : " other"));
    co_return Status{};
  };
  for (const char* id : {"d1", "d2"}) {
    // Asked for, as a connect does: a device without a link state is never announced.
    connections().link_states.insert(id, LinkState{clock_.now(), clock_.now(), 0, 0, false});
    if (std::string(id) == "d2") sessions_->begin_closing();
    run([&]() -> boost::asio::awaitable<bool> {
      co_await on_session_connected(*sessions_, std::nullopt, std::nullopt, id, "RTU", 2);
      co_return true;
    }());
  }
  EXPECT_EQ(*written, std::vector<std::string>{"d1 connected"});
}

// The console's own client against mosquitto: the shutdown's disconnect ends the
// connection with DISCONNECT, which the event loop reports as its last event.
TEST_F(ShutdownTest, ARealClientEndsItsConnectionWithDisconnect) {
  corvane::testing::TempDir dir;
  const std::string ip = "127.0.73.1";
  auto certs = corvane::testing::generate_certs(dir.path() / "certs", {ip});
  corvane::testing::MosquittoBroker broker(dir.path() / "broker", certs, ip, {{"console", "pw"}});
  auto [client, loop] = mqtt::make_client(
      runtime_.executor(), mqtt::testing::options_for(certs, ip, "console", "pw"), 16);
  auto polled = boost::asio::co_spawn(
      boost::asio::make_strand(runtime_.executor()),
      [&loop = loop]() -> boost::asio::awaitable<std::string> {
        for (;;) {
          auto event = co_await loop.poll();
          if (!event) co_return event.error().text;
        }
      },
      boost::asio::use_future);
  connections().clients_by_broker.insert(ip, {std::make_shared<MqttClientSender>(client)});
  ASSERT_TRUE(shut_down().get());
  ASSERT_EQ(polled.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(polled.get(), "I/O error: connection closed after DISCONNECT");
}

}  // namespace
}  // namespace corvane::sessions::testing
