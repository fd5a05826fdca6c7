// The pop-out registry: the release rule for a closed pop-out's topics, and the
// commands that close pop-outs.

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/dispatcher.hpp"
#include "app/popup_registry.hpp"
#include "app/setup_hook.hpp"
#include "fake_host.hpp"
#include "sessions/device_connections.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

// Stands in for a broker connection: it records each topic it is asked to unsubscribe, and its
// other operations succeed without doing anything.
class RecordingClient final : public sessions::MqttClientHandle {
 public:
  boost::asio::awaitable<Status> subscribe(std::string) override { co_return Status{}; }
  // The topic is recorded before the `ended` check, so a failed attempt is listed as well. The
  // lock is never held across a suspension, as the body awaits nothing.
  boost::asio::awaitable<Status> unsubscribe(std::string topic) override {
    std::lock_guard lock(mutex_);
    topics.push_back(topic);
    if (ended) co_return Err(std::string("client ended"));
    co_return Status{};
  }
  boost::asio::awaitable<Status> publish(std::string, std::string, mqtt::QoS, bool) override {
    co_return Status{};
  }
  boost::asio::awaitable<Status> disconnect() override { co_return Status{}; }
  // Returns a copy made under the lock, so the caller can compare it without sharing the vector
  // with a coroutine that may be appending.
  std::vector<std::string> unsubscribed() {
    std::lock_guard lock(mutex_);
    return topics;
  }
  bool ended = false;

 private:
  std::mutex mutex_;
  std::vector<std::string> topics;
};

const char* k_groups = R"({"groups":[
  {"id":"g1","name":"A","devices":[{"id":"other","name":"o","ip_address":"127.0.0.9"}]},
  {"id":"g2","name":"B","devices":[{"id":"d1","name":"u","ip_address":"127.0.0.5"},
                                   {"id":"d1","name":"v","ip_address":"127.0.0.6"},
                                   {"id":"d2","name":"w","ip_address":"127.0.0.5"}]}]})";

// Member order matters: host_ and runtime_ are declared before app_, which is built from them, and
// app_ before dispatcher_. The connections and the registry have default initialisers, so they
// exist before the constructor's body hands them to the app.
class PopupTest : public ::testing::Test {
 protected:
  PopupTest() : runtime_(1, 1), app_(runtime_, host_), dispatcher_(app_) {
    app_.state().manage(connections_);
    app_.state().manage(registry_);
    // Reads groups_ at each call, so a test can swap the groups text after construction.
    app_.services().load_groups = [this]() -> Result<std::string> { return groups_; };
    app::register_popup_commands(app_, dispatcher_);
    // Two clients on one broker, so a release has to reach both of them.
    connections_->clients_by_broker.insert("127.0.0.5", {client_a_, client_b_});
  }
  // The runtime is stopped and joined first, because members are destroyed in reverse order: the
  // dispatcher and the app would otherwise go while its threads could still be using them.
  ~PopupTest() override {
    runtime_.stop();
    runtime_.join();
  }

  void hold(const std::string& topic, std::set<std::string> owners) {
    connections_->topic_owners.insert({"d1", topic}, std::move(owners));
  }
  // Empty when the topic has no entry at all, which is different from an entry with an empty set
  // of owners. The tests use this to check that an entry was erased.
  std::optional<std::set<std::string>> owners(const std::string& topic) {
    return connections_->topic_owners.get({"d1", topic});
  }

  // Turns the callback into a blocking call: it waits on the future until the reply comes. A
  // failed reply marks the test as failed but does not stop it, and its value is still returned.
  json call(const std::string& command, json args = json::object()) {
    std::promise<app::InvokeReply> done;
    dispatcher_.invoke("main", command, std::move(args),
                       [&](app::InvokeReply r) { done.set_value(std::move(r)); });
    auto reply = done.get_future().get();
    EXPECT_TRUE(reply.ok) << reply.error.dump();
    return reply.value;
  }

  void register_owner(const std::string& owner, std::vector<std::string> topics) {
    call("register_popup_owner", {{"owner", owner}, {"deviceId", "d1"}, {"topics", topics}});
  }

  std::string groups_ = k_groups;
  FakeWindowHost host_;
  Runtime runtime_;
  app::AppHandle app_;
  app::Dispatcher dispatcher_;
  std::shared_ptr<sessions::DeviceConnections> connections_ = sessions::DeviceConnections::create();
  std::shared_ptr<app::PopupRegistry> registry_ = app::PopupRegistry::create();
  std::shared_ptr<RecordingClient> client_a_ = std::make_shared<RecordingClient>();
  std::shared_ptr<RecordingClient> client_b_ = std::make_shared<RecordingClient>();
};

const std::string k_label = "kq-widget-popup-graph-w1-d1";

// Each topic takes a different path: "shared" keeps its other owner, "mine" is dropped and
// unsubscribed, "missing" has no entry, "ui/login" and "sibling" lose their entry but stay
// subscribed, and "untouched" is not in the released list.
TEST_F(PopupTest, ReleaseKeepsTopicsOthersHoldAndUnsubscribesTheRestOnEveryClient) {
  hold("shared", {k_label, "configUI"});
  hold("mine", {k_label});
  hold("untouched", {"configUI"});
  hold("ui/login", {k_label});  // the session reads it itself
  hold("sibling", {k_label});
  connections_->topic_owners.insert({"d2", "sibling"}, {"main"});  // d2 shares the broker
  connections_->active_topics.insert({"d1", "mine"});
  client_b_->ended = true;  // a failed unsubscribe does not stop the walk
  app::release_subscriptions(app_, k_label,
                             {"d1", {"shared", "mine", "missing", "ui/login", "sibling"}});
  EXPECT_EQ(owners("shared"), std::set<std::string>{"configUI"});
  EXPECT_FALSE(owners("mine"));
  EXPECT_FALSE(owners("ui/login"));
  EXPECT_FALSE(owners("sibling"));
  EXPECT_FALSE(connections_->active_topics.contains({"d1", "mine"}));
  EXPECT_EQ(owners("untouched"), std::set<std::string>{"configUI"});
  // Only "mine" reaches the clients. The second client fails its unsubscribe, yet its list is the
  // same, since the attempt itself is recorded.
  EXPECT_EQ(client_a_->unsubscribed(), std::vector<std::string>{"mine"});
  EXPECT_EQ(client_b_->unsubscribed(), std::vector<std::string>{"mine"});
}

// If the device or its clients cannot be found, the release changes nothing: the label still owns
// the topic and no client is asked to unsubscribe.
TEST_F(PopupTest, ReleaseStopsQuietlyWhenAPieceIsMissing) {
  struct Case {
    const char* what;
    std::string groups;
    bool broker_has_clients;
  };
  const std::vector<Case> cases = {
      {"unit in no group",
       R"({"groups":[{"id":"g","name":"n","devices":[{"id":"x","name":"x","ip_address":"127.0.0.5"}]}]})",
       true},
      {"unreadable groups file", "not json", true},
      {"broker without clients", k_groups, false},
  };
  for (const Case& c : cases) {
    groups_ = c.groups;
    // The removal lasts for the rest of the test, so this case has to be the last in the list; a
    // later one would also find no clients.
    if (!c.broker_has_clients) connections_->clients_by_broker.remove("127.0.0.5");
    hold("mine", {k_label});
    app::release_subscriptions(app_, k_label, {"d1", {"mine"}});
    EXPECT_EQ(owners("mine"), std::set<std::string>{k_label}) << c.what;
    EXPECT_TRUE(client_a_->unsubscribed().empty()) << c.what;
  }
}

// Registration is keyed by owner and does not merge: after {"a", "b"} and then {"c"}, the listing
// holds one entry with "c" alone.
TEST_F(PopupTest, RegisteringTwiceReplacesTheEntry) {
  register_owner(k_label, {"a", "b"});
  register_owner(k_label, {"c"});
  EXPECT_EQ(call("list_popouts"),
            json::parse(R"([{"owner":")" + k_label + R"(","device_id":"d1","topics":["c"]}])"));
}

TEST_F(PopupTest, ForceClosingAPopoutReleasesItsTopicsInsideTheCommand) {
  host_.add(k_label);
  hold("mine", {k_label});
  register_owner(k_label, {"mine"});
  EXPECT_EQ(call("force_close_widget_popout", {{"label", k_label}}), nullptr);
  // Released before the answer, although the window's destroyed event has not run.
  EXPECT_FALSE(owners("mine"));
  EXPECT_EQ(client_a_->unsubscribed(), std::vector<std::string>{"mine"});
  // The window is asked to close first and is then destroyed, in that order.
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"close " + k_label, "destroy " + k_label}));
  EXPECT_EQ(call("list_popouts"), json::array());
  // A label with neither window nor entry changes nothing.
  EXPECT_EQ(call("force_close_widget_popout", {{"label", "kq-widget-popup-none"}}), nullptr);
  // Still the two calls from the first label, so the unknown label never reached the host.
  EXPECT_EQ(host_.calls().size(), 2u);
}

TEST_F(PopupTest, CloseAllLeavesUnregisteredWindowsButTheForcedOneDestroysThem) {
  host_.add("main");
  host_.add(k_label);
  host_.add("kq-widget-popup-");  // exactly the prefix: a pop-out
  host_.add("kq-widget-popup");   // 15 bytes: not one
  register_owner(k_label, {});
  // This command works from the registry: only the registered label gets a close, and nothing is
  // destroyed.
  call("close_all_popouts");
  EXPECT_EQ(host_.calls(), std::vector<std::string>{"close " + k_label});
  EXPECT_EQ(call("list_popouts"), json::array());
  call("close_all_widget_popouts_force");
  // The forced command goes by the 16-byte name prefix instead, so it also takes the unregistered
  // window, while "main" and the 15-byte name stay.
  EXPECT_EQ(host_.windows, (std::set<std::string>{"kq-widget-popup", "main"}));
}

TEST_F(PopupTest, ClosingTheMainWindowDestroysEveryPopoutAndEmptiesTheRegistry) {
  host_.add("main");
  for (const char* label : {"kq-widget-popup-a-1", "kq-widget-popup-b-2", "kq-widget-popup-c-3"}) {
    host_.add(label);
    register_owner(label, {});
  }
  bool shutdown_started = false;
  app_.services().on_main_window_closed = [&](host::AreaContext&) { shutdown_started = true; };
  ::testing::internal::CaptureStdout();
  // The event is handed over directly instead of coming from the fake host, so "main" is still in
  // the host's window set when it is checked below.
  app::handle_window_event(app_, registry_->map(), {"main", app::WindowEventKind::destroyed});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[SHUTDOWN] Force-destroying popout: kq-widget-popup-a-1\n"
            "[SHUTDOWN] Force-destroying popout: kq-widget-popup-b-2\n"
            "[SHUTDOWN] Force-destroying popout: kq-widget-popup-c-3\n");
  EXPECT_EQ(registry_->map()->size(), 0u);
  EXPECT_TRUE(shutdown_started);
  EXPECT_EQ(host_.windows, std::set<std::string>{"main"});
}

// A failed key must not stop the setup: the leftover window is still destroyed, both services
// start, and only the token store is skipped.
TEST_F(PopupTest, SetupDestroysLeftoverPopoutsAndAnnouncesTheFrame) {
  host_.add("main");
  host_.add("kq-widget-popup-a-1");
  bool key_tried = false;
  app_.services().ensure_groups_key = [&]() -> Status {
    key_tried = true;
    return Err("no key");
  };
  int token_loads = 0;
  app_.services().init_token_store = [&] { ++token_loads; };
  int services_started = 0;
  app_.services().start_mqtt_batching = [&](host::AreaContext&) { ++services_started; };
  app_.services().start_otg_monitor = [&](host::AreaContext&) { ++services_started; };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  app::setup_app(app_, connections_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[STARTUP] Cleaning up orphaned widget popout: kq-widget-popup-a-1\n");
  // Without the key the sealed token store is left on disk, unread.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[ENCRYPTION] Failed to initialize groups key: no key\n"
            "[CorvaneAuth] token store not loaded: the groups key is not ready\n");
  EXPECT_TRUE(key_tried);
  EXPECT_EQ(token_loads, 0);
  // One count from each of the two start hooks.
  EXPECT_EQ(services_started, 2);
  EXPECT_EQ(host_.calls(),
            (std::vector<std::string>{"destroy kq-widget-popup-a-1", "decorations main off"}));
}

// The recorded order proves that the key comes before the tokens, and that each hook runs exactly
// once.
TEST_F(PopupTest, SetupLoadsTheTokenStoreOnceTheKeyIsReady) {
  std::vector<std::string> order;
  app_.services().ensure_groups_key = [&]() -> Status {
    order.push_back("key");
    return {};
  };
  app_.services().init_token_store = [&] { order.push_back("tokens"); };
  app::setup_app(app_, connections_);
  EXPECT_EQ(order, (std::vector<std::string>{"key", "tokens"}));
}

// Zero processors count as one, giving 4. Six give 24, which is rounded up to 32; eight give 32,
// already a power of two and left as it is.
TEST(ShardCount, FourPerProcessorRoundedUpToAPowerOfTwo) {
  EXPECT_EQ(shard_count_for(0), 4u);
  EXPECT_EQ(shard_count_for(1), 4u);
  EXPECT_EQ(shard_count_for(6), 32u);
  EXPECT_EQ(shard_count_for(8), 32u);
}

}  // namespace
}  // namespace corvane::testing
