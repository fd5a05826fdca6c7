// The network monitor and the network-triggered reconnect: the poll task's verdicts
// over scripted interfaces on the manual clock, the address watcher's, the folding of
// reconnect requests into one running sweep, the window-focus check, and a real link
// coming up inside a namespace of the test's own.

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/manual_clock.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"
#include "supervise/network_monitor.hpp"
#include "unit/supervise/supervise_support.hpp"

namespace corvane::supervise::testing {
namespace {

using namespace std::chrono_literals;
using platform::NetworkInterface;

NetworkInterface iface(std::string name, std::vector<std::string> v4 = {}) {
  NetworkInterface i;
  i.name = std::move(name);
  for (const auto& a : v4) i.ipv4.push_back(boost::asio::ip::make_address_v4(a));
  return i;
}

template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 5000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
  return pred();
}

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest()
      : context_{clock_,
                 events_,
                 flag_,
                 [this](std::string reason) {
                   std::lock_guard lock(mutex_);
                   requests_.push_back(std::move(reason));
                 },
                 [this] { return quiet_; },
                 {},
                 {}} {
    context_.source.interfaces = [this] {
      std::lock_guard lock(mutex_);
      return interfaces_;
    };
    context_.source.default_interface = [this] {
      std::lock_guard lock(mutex_);
      return default_;
    };
  }

  // The statuses emitted since the last call, and the reconnect reasons asked.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : events_.named("network_changed")) {
      EXPECT_EQ(e.payload.begin().key(), "detail");
      out.push_back(e.payload["status"].get<std::string>() + " " +
                    e.payload["detail"].get<std::string>());
    }
    events_.clear();
    return out;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
  }

  ManualClock clock_;
  RecordedEvents events_;
  NetworkAvailableFlag flag_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<NetworkInterface> interfaces_;
  std::optional<std::string> default_;
  Clock::Duration quiet_ = 0s;
  NetworkMonitorContext context_;
};

TEST_F(MonitorTest, PollAnnouncesLossRestoreRouteAndVpnChanges) {
  using V = std::vector<std::string>;
  NetworkPoll poll(context_);
  interfaces_ = {iface("lo", {"127.0.0.1"}), iface("eth0", {"10.0.0.2"})};
  default_ = "eth0";
  poll.tick();  // the first tick only takes stock
  EXPECT_EQ(statuses(), V{});
  EXPECT_TRUE(flag_.get());

  interfaces_ = {iface("lo", {"127.0.0.1"}), iface("eth0")};
  default_.reset();
  clock_.advance(3s);
  poll.tick();
  EXPECT_FALSE(flag_.get());
  EXPECT_EQ(statuses(), (V{"down All network interfaces lost (poll)",
                           "route_changed Default interface changed: eth0 -> none"}));
  EXPECT_EQ(requests(), V{});  // no address: nothing to reconnect

  // A VPN adapter without an address is reported, but asks for nothing.
  interfaces_.push_back(iface("WG0"));
  clock_.advance(3s);
  poll.tick();
  EXPECT_EQ(statuses(), V{"vpn_up VPN adapter appeared: WG0"});
  EXPECT_EQ(requests(), V{});

  interfaces_ = {iface("wlan0", {"169.254.3.4"})};  // link-local counts
  default_ = "wlan0";
  clock_.advance(3s);
  poll.tick();
  EXPECT_TRUE(flag_.get());
  EXPECT_EQ(statuses(),
            (V{"up Network interfaces restored (poll)", "vpn_down VPN adapter removed: WG0"}));
  EXPECT_EQ(requests(), (V{"netdev:up", "netdev:vpn_down"}));

  default_ = "tun1";
  interfaces_.push_back(iface("tun1", {"10.8.0.2"}));
  clock_.advance(3s);
  poll.tick();
  EXPECT_EQ(statuses(), (V{"route_changed Default interface changed: wlan0 -> tun1",
                           "vpn_up VPN adapter appeared: tun1"}));
  EXPECT_EQ(requests(), (V{"netdev:route_changed", "netdev:vpn_up"}));
}

TEST_F(MonitorTest, PollSeesResumeOnTheBootClockAndForcesASweepAfterQuiet) {
  using V = std::vector<std::string>;
  NetworkPoll poll(context_);
  interfaces_ = {iface("lo", {"127.0.0.1"})};
  poll.tick();
  EXPECT_FALSE(flag_.get());
  clock_.advance(29900ms);
  poll.tick();
  EXPECT_EQ(statuses(), V{});
  clock_.advance(30s);  // a resume asks for a reconnect even without an address
  poll.tick();
  EXPECT_EQ(statuses(), V{"resumed Network monitor resumed after 30s"});
  EXPECT_EQ(requests(), V{"netdev:resumed"});

  interfaces_.push_back(iface("eth0", {"10.0.0.2"}));
  flag_.exchange(true);
  quiet_ = 599s;
  clock_.advance(3s);
  poll.tick();
  EXPECT_EQ(requests(), V{});
  quiet_ = 600s;
  clock_.advance(3s);
  poll.tick();
  EXPECT_EQ(requests(), V{"netdev:forced_sweep"});
}

TEST_F(MonitorTest, WatcherTracksItsAddressesAndAsksOnlyWhenTheNetworkCameBack) {
  using V = std::vector<std::string>;
  AddressTracker tracker(context_);
  const auto change = [](bool appeared, const char* address) {
    return platform::AddressChange{appeared, boost::asio::ip::make_address(address)};
  };
  tracker.on_change(change(true, "127.0.0.1"));  // loopback: ignored
  tracker.on_change(change(true, "10.0.0.2"));
  tracker.on_change(change(true, "10.0.0.2"));  // known: nothing
  tracker.on_change(change(true, "fe80::1"));
  EXPECT_EQ(statuses(), (V{"up Interface address appeared: 10.0.0.2",
                           "up Interface address appeared: fe80::1"}));
  EXPECT_EQ(requests(), V{});  // the flag was true already
  tracker.on_change(change(false, "10.0.0.2"));
  EXPECT_TRUE(flag_.get());
  tracker.on_change(change(false, "fe80::1"));
  EXPECT_FALSE(flag_.get());
  EXPECT_EQ(statuses(), (V{"interface_down Interface address removed: 10.0.0.2",
                           "down All network interfaces lost"}));
  tracker.on_change(change(true, "10.0.0.3"));
  EXPECT_EQ(statuses(), V{"up Interface address appeared: 10.0.0.3"});
  EXPECT_EQ(requests(), V{"netwatch:up"});
}

// The reconnect trigger on the manual clock, with a sweep that waits until released.
class ReconnectTest : public ::testing::Test {
 protected:
  ReconnectTest() : reconnect_(clock_, runtime_.executor()) {
    handler_ = [this](ReconnectScope scope) -> boost::asio::awaitable<void> {
      {
        std::lock_guard lock(mutex_);
        runs_.push_back(scope);
      }
      co_await clock_.sleep_for(10s);  // the sweep's own work
    };
  }
  ~ReconnectTest() override {
    runtime_.stop();
    runtime_.join();
  }
  std::vector<ReconnectScope> runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  // Moves time once the runner sleeps, so every wait is seen.
  void advance(Clock::Duration d, std::size_t sleepers = 1) {
    ASSERT_TRUE(eventually([&] { return clock_.sleeper_count() == sleepers; }));
    clock_.advance(d);
  }

  // The clock goes before the runtime: its sleepers' frames post to the runtime as
  // they are destroyed.
  Runtime runtime_{2, 1};
  ManualClock clock_;
  NetworkReconnect reconnect_;
  NetworkReconnectHandler handler_;
  std::mutex mutex_;
  std::vector<ReconnectScope> runs_;
};

TEST_F(ReconnectTest, RequestsDuringARunFoldIntoOneFollowUp) {
  using S = ReconnectScope;
  EXPECT_EQ(scope_of_reason("netdev:forced_sweep"), S::stale_only);
  EXPECT_EQ(scope_of_reason("window:focused"), S::stale_only);
  EXPECT_EQ(scope_of_reason("netdev:vpn_up"), S::all);

  reconnect_.request_network_reconnect(handler_, "netdev:forced_sweep");
  EXPECT_TRUE(reconnect_.running());
  EXPECT_EQ(reconnect_.since_last_trigger(), 0s);
  // During the start delay and the sweep: queued, StaleOnly folded with StaleOnly.
  reconnect_.request_network_reconnect(handler_, "netdev:forced_sweep");
  advance(2s);
  ASSERT_TRUE(eventually([&] { return runs().size() == 1; }));
  reconnect_.trigger_reconnect(handler_, "window:focused", S::stale_only);
  advance(10s);  // the sweep ends; the follow-up waits 500 ms
  advance(500ms);
  ASSERT_TRUE(eventually([&] { return runs().size() == 2; }));
  EXPECT_EQ(runs()[1], S::stale_only);
  // Five requests in the follow-up: one more run, All once any of them asked for it.
  for (int i = 0; i < 5; ++i)
    reconnect_.request_network_reconnect(handler_, i == 2 ? "netdev:up" : "netdev:forced_sweep");
  advance(10s);
  advance(500ms);
  ASSERT_TRUE(eventually([&] { return runs().size() == 3; }));
  EXPECT_EQ(runs()[2], S::all);
  advance(10s);
  ASSERT_TRUE(eventually([&] { return !reconnect_.running(); }));
  EXPECT_EQ(runs().size(), 3u);
  // Idle again: accepted at once.
  reconnect_.request_network_reconnect(handler_, "netdev:route_changed");
  EXPECT_TRUE(reconnect_.running());
}

TEST_F(ReconnectTest, FocusChecksAtMostOncePer30sAndOnlyOnceAHandlerIsSet) {
  reconnect_.on_window_focused();  // no monitor yet: nothing, but the clock starts
  EXPECT_FALSE(reconnect_.running());
  reconnect_.set_handler(handler_);
  reconnect_.set_handler([](ReconnectScope) -> boost::asio::awaitable<void> { co_return; });
  clock_.advance(29s);
  reconnect_.on_window_focused();
  EXPECT_FALSE(reconnect_.running());
  clock_.advance(1s);
  reconnect_.on_window_focused();
  EXPECT_TRUE(reconnect_.running());
  advance(2s);
  ASSERT_TRUE(eventually([&] { return runs().size() == 1; }));  // the first handler stayed
  EXPECT_EQ(runs()[0], ReconnectScope::stale_only);
  // The first trigger's head start: 120 s before its first use.
  NetworkReconnect fresh(clock_, runtime_.executor());
  EXPECT_EQ(fresh.since_last_trigger(), 120s);
}

// A link coming up in a namespace of the test's own reaches the reconnect path
// through the real interface watcher and poll.
TEST(NetworkMonitorInNamespace, ALinkComingUpTriggersTheReconnect) {
  if (!inner_run()) {
    const int status = run_in_own_netns();
    if (status < 0) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(status, 0);
    return;
  }
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  // The link that will come up, made first and left down without an address; a kernel
  // without veth links cannot run this test.
  if (std::system("ip link add name cvtest0 type veth peer name cvtest1 2>/dev/null") != 0) {
    GTEST_SKIP() << "no veth link can be made here";
  }
  Runtime runtime(2, 1);
  ManualClock clock;
  RecordedEvents events;
  NetworkAvailableFlag flag;
  NetworkReconnect reconnect(clock, runtime.executor());
  std::atomic<int> sweeps{0};
  NetworkReconnectHandler handler = [&](ReconnectScope scope) -> boost::asio::awaitable<void> {
    EXPECT_EQ(scope, ReconnectScope::all);
    ++sweeps;
    co_return;
  };
  CancellationToken shutdown;
  auto context = std::make_shared<NetworkMonitorContext>(NetworkMonitorContext{
      clock, events, flag,
      [&](std::string reason) { reconnect.request_network_reconnect(handler, std::move(reason)); },
      [&] { return reconnect.since_last_trigger(); }, system_network_source(runtime.executor()),
      shutdown});
  auto watch = spawn(runtime.executor(), interface_watch_task(context));
  auto poll = spawn(runtime.executor(), network_poll_task(context));
  // Only loopback here: the first poll finds no address.
  ASSERT_TRUE(eventually([&] { return !flag.get() && clock.sleeper_count() == 1; }));
  ASSERT_EQ(std::system("ip addr add 10.77.0.2/24 dev cvtest0 && ip link set cvtest0 up"), 0);
  ASSERT_TRUE(eventually([&] { return reconnect.running(); }));
  EXPECT_TRUE(flag.get());
  const auto ups = events.named("network_changed");
  ASSERT_FALSE(ups.empty());
  EXPECT_EQ(ups[0].payload["status"], "up");
  EXPECT_EQ(ups[0].payload["detail"], "Interface address appeared: 10.77.0.2");
  EXPECT_EQ(ups[0].payload["networkAvailable"], true);
  ASSERT_TRUE(eventually([&] { return clock.sleeper_count() == 2; }));  // poll and runner
  clock.advance(2s);
  ASSERT_TRUE(eventually([&] { return sweeps == 1; }));
  shutdown.cancel();
  EXPECT_TRUE(watch.join_for(5s));
  EXPECT_TRUE(poll.join_for(5s));
  runtime.stop();
  runtime.join();
}

}  // namespace
}  // namespace corvane::supervise::testing
