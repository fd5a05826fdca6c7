// The client against the simulated agent on a real mosquitto with mutual TLS. The
// manual clock drives the 8 s limit, session expiry, cooldowns and back-off.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "auth/auth_client.hpp"
#include "auth/methods.hpp"
#include "core/manual_clock.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "unit/auth/auth_test_support.hpp"
#include "unit/mqtt/mqtt_test_support.hpp"

namespace corvane::auth {
namespace {

using namespace std::chrono_literals;
using corvane::testing::AuthAgent;
using corvane::testing::MosquittoBroker;
using corvane::testing::TempDir;
using testing::block_on;
namespace asio = boost::asio;

// ctest runs the cases in parallel: each gets its own unit address, test_ip(90, n). A case
// left off the list shares test_ip(90, 200) with the fixture's own test.
std::string ip_for_current_test() {
  static const char* const names[] = {
      "SignInRegistersTheConsoleAndARestartRenewsSilently",
      "SecondFactorIsItsOwnOutcomeAndStoresNothing",
      "AFailedTokenSaveLeavesTheUnitSignedOutAndTheNextSignInRepairsIt",
      "UnauthorizedRejectsTheDeviceTokenUntilTheNextSignIn",
      "ExpiredSessionIsRenewedOnceAndRateLimitsCoolTheBearerDown",
      "NoReplyFailsAfterEightSecondsAndDuplicatesAreIgnored",
      "BackgroundRecoveryBacksOffThenSignsIn",
      "RecoveryStopsOnAFinalRefusalAndProbeReadsCapabilities",
      "AReplyNestedTooDeepIsPassedOver",
      "AnAddressThatNeverAnswersEndsTheProbeAfterThreeSecondsAndTheConnectAfterFive",
      "RecoveryTakesASessionThenASavedLoginOfItsUserAndOnlyThenThePassword",
  };
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (std::size_t i = 0; i < std::size(names); ++i)
    if (name == names[i]) return corvane::testing::test_ip(90, static_cast<int>(i) + 1);
  return corvane::testing::test_ip(90, 200);
}

// The scenarios' clock: the manual clock, which also notes every sleep that begins while
// no request to the watched transport's agent is pending. Between two sign-in attempts
// that is the background recovery's back-off, so a test can move time only while the
// recovery waits, however long a round trip to the agent takes in real time. A request
// waits up to k_rpc_timeout for its hand-over and then for its reply, and on a busy
// machine the reply can be in before that wait begins: sleeps of exactly that length
// are never taken for a back-off (so the tables use no back-off of that length). It also
// notes every sleep, whatever is pending.
class BackOffClock final : public Clock {
 public:
  struct Sleep {
    TimePoint began;
    TimePoint deadline;
  };
  explicit BackOffClock(ManualClock& inner) : inner_(inner) {}

  TimePoint now() const override { return inner_.now(); }
  Duration since_boot() const override { return inner_.since_boot(); }
  std::int64_t epoch_millis() const override { return inner_.epoch_millis(); }
  asio::awaitable<void> sleep_until(TimePoint deadline) override {
    {
      std::lock_guard lock(mutex_);
      auto began = inner_.now();
      if (watched_ && watched_->size() == 0 && deadline - began != k_rpc_timeout)
        back_offs_.push_back({began, deadline});
      sleeps_.push_back({began, deadline});
    }
    co_await inner_.sleep_until(deadline);
  }

  void watch(std::shared_ptr<PendingReplies> pending) {
    std::lock_guard lock(mutex_);
    watched_ = std::move(pending);
  }
  std::vector<Sleep> back_offs() const {
    std::lock_guard lock(mutex_);
    return back_offs_;
  }
  // How long the `n`th sleep (from 0) is to last, once it has begun; none after 20 s.
  std::optional<Duration> sleep(std::size_t n) const {
    std::optional<Duration> length;
    for (int i = 0; i < 2000 && !length; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (sleeps_.size() > n) length = sleeps_[n].deadline - sleeps_[n].began;
      }
      if (!length) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return length;
  }

 private:
  ManualClock& inner_;
  mutable std::mutex mutex_;
  std::shared_ptr<PendingReplies> watched_;
  std::vector<Sleep> back_offs_;
  std::vector<Sleep> sleeps_;
};

// Waits (really) until `done` holds; false when `limit` passes first.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class AuthScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    certs_ = corvane::testing::generate_certs(dir_.path() / "certs", {ip_});
    broker_.emplace(
        dir_.path() / "broker", certs_, ip_,
        std::vector<corvane::testing::BrokerUser>{{"console", "console-pw"}, {"unit", "unit-pw"}});
    agent_.emplace(dir_.path() / "agent", certs_, ip_,
                   corvane::testing::BrokerUser{"unit", "unit-pw"},
                   std::vector<corvane::testing::UnitLogin>{{"tech", "tech-pw", 3}});
    tls_ = mqtt::testing::tls_context({certs_.ca(), certs_.client_cert(), certs_.client_key()});
    sealer_ = std::make_shared<testing::TestSealer>();
    runtime_ = std::make_unique<Runtime>(2, 1);
    start_client();
  }

  // Also after a SetUp that threw part-way (a peer that did not start): then only what
  // was made is stopped, and the test fails with SetUp's reason.
  void TearDown() override { stop_console(); }

  // Workers stop first, so no task runs on a client being destroyed; the context itself
  // goes last, since the teardown of transports still posts to it. What that teardown
  // posted (the abort of each transport's loop) is then run here, so the loops end
  // instead of staying parked in their own queues, each keeping the other alive.
  void stop_console() {
    if (runtime_) {
      runtime_->stop();
      runtime_->join();
    }
    client_.reset();
    if (runtime_) {
      runtime_->io_context().restart();
      runtime_->io_context().poll();
    }
    runtime_.reset();
  }

  // A fresh console process: a new client over the store file left on disk.
  void start_client() {
    auto store = std::make_shared<TokenStore>(dir_.path() / "data", sealer_);
    (void)store->load();
    AuthClientSettings s;
    s.executor = runtime_->executor();
    s.clock = &back_off_clock_;
    s.store = store;
    s.enabled = [] { return true; };
    s.client_fingerprint = [] { return std::string(64, 'c'); };
    s.build_options = build_options_ ? build_options_ : testing::console_options(tls_);
    s.otg_device_ip = otg_ip_;
    s.port = port_;
    client_ = std::make_unique<AuthClient>(std::move(s));
  }

  void restart_console() {
    stop_console();
    runtime_ = std::make_unique<Runtime>(2, 1);
    start_client();
  }

  std::size_t requests(const std::string& method) const {
    std::ifstream in(agent_->record_file());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find("\"methodName\": \"" + method + "\"") != std::string::npos) ++n;
    return n;
  }

  // Waits (really) until the agent has recorded `count` requests of `method`.
  void wait_requests(const std::string& method, std::size_t count) {
    for (int i = 0; i < 500 && requests(method) < count; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(requests(method), count) << method;
  }

  DeviceSignInOutcome sign_in(const std::string& user = "tech", const std::string& pw = "tech-pw") {
    return block_on(*runtime_, client_->sign_in_for_device(ip_, user, pw, true));
  }

  template <class T>
  std::future<std::optional<T>> start(asio::awaitable<T> work) {
    return testing::start_on(*runtime_, std::move(work));
  }

  const std::string ip_ = ip_for_current_test();
  const std::string otg_ip_ = corvane::testing::test_ip(90, 250);  // never dialled
  std::uint16_t port_ = 8883;         // of the brokers the client dials
  MqttOptionsBuilder build_options_;  // empty: the console's login over `tls_`
  TempDir dir_;
  corvane::testing::TestCerts certs_;
  std::optional<MosquittoBroker> broker_;
  std::optional<AuthAgent> agent_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::shared_ptr<testing::TestSealer> sealer_;
  ManualClock clock_;
  BackOffClock back_off_clock_{clock_};
  std::unique_ptr<AuthClient> client_;
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(AuthScenario, SignInRegistersTheConsoleAndARestartRenewsSilently) {
  auto out = sign_in();
  ASSERT_EQ(out.kind, DeviceSignInOutcome::Kind::signed_in) << out.message;
  auto stored = client_->store().get(ip_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->username, "tech");
  EXPECT_EQ(stored->device_expires_at, "2099-01-01T00:00:00Z");
  EXPECT_EQ(client_->get_valid_session(ip_)->roles, std::vector<std::string>{"technician"});

  // A cached session of the same user is no shortcut past the password.
  auto wrong = sign_in("tech", "not-the-password");
  EXPECT_EQ(wrong.kind, DeviceSignInOutcome::Kind::failed);
  EXPECT_EQ(wrong.message, "Invalid username or password");

  restart_console();
  EXPECT_FALSE(client_->get_valid_session(ip_));
  // Two callers at once: one connection, one authenticateDevice.
  auto a = start(client_->ensure_unit_session(ip_));
  auto b = start(client_->ensure_unit_session(ip_));
  auto first = *a.get();
  auto second = *b.get();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(first->transport, second->transport);
  EXPECT_EQ(first->session_token, second->session_token);
  EXPECT_EQ(client_->transports().connects_made(), 1u);
  EXPECT_EQ(requests("authenticateDevice"), 1u);

  auto users = block_on(*runtime_, rpc_list_users(first->transport, first->session_token));
  ASSERT_TRUE(users);
  EXPECT_EQ((*users)["users"].size(), 1u);
}

TEST_F(AuthScenario, SecondFactorIsItsOwnOutcomeAndStoresNothing) {
  agent_->command("two-factor tech on");
  auto out = sign_in();
  EXPECT_EQ(out.kind, DeviceSignInOutcome::Kind::needs_second_factor);
  EXPECT_FALSE(out.challenge_token.empty());
  EXPECT_FALSE(client_->store().has(ip_));
  EXPECT_FALSE(client_->peek_session(ip_));
  EXPECT_EQ(requests("registerDevice"), 0u);
}

TEST_F(AuthScenario, AFailedTokenSaveLeavesTheUnitSignedOutAndTheNextSignInRepairsIt) {
  sealer_->fail_seal = true;
  auto out = sign_in();
  EXPECT_EQ(out.kind, DeviceSignInOutcome::Kind::failed);
  EXPECT_EQ(out.message, "seal refused");
  EXPECT_FALSE(client_->peek_session(ip_));
  EXPECT_FALSE(client_->store().has(ip_));
  sealer_->fail_seal = false;
  ASSERT_EQ(sign_in().kind, DeviceSignInOutcome::Kind::signed_in);
  EXPECT_EQ(requests("registerDevice"), 2u);
  EXPECT_TRUE(client_->store().has(ip_));

  // A password that must be changed: the session is cached, nothing is registered.
  auto session = block_on(*runtime_, client_->ensure_unit_session(ip_));
  ASSERT_TRUE(session);
  ASSERT_TRUE(block_on(*runtime_, rpc_admin_set_temporary_password(
                                      session->transport, session->session_token, "tech", "temp")));
  auto token_before = client_->store().get(ip_)->device_token;
  ASSERT_EQ(sign_in("tech", "temp").kind, DeviceSignInOutcome::Kind::signed_in);
  EXPECT_TRUE(client_->peek_session(ip_)->must_change_password);
  EXPECT_EQ(requests("registerDevice"), 2u);
  EXPECT_EQ(client_->store().get(ip_)->device_token, token_before);
}

TEST_F(AuthScenario, UnauthorizedRejectsTheDeviceTokenUntilTheNextSignIn) {
  ASSERT_EQ(sign_in().kind, DeviceSignInOutcome::Kind::signed_in);
  restart_console();
  agent_->command("error authenticateDevice UNAUTHORIZED Unknown device");
  auto first = block_on(*runtime_, client_->ensure_unit_session(ip_));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), session_expired_error());
  auto again = block_on(*runtime_, client_->ensure_unit_session(ip_));
  EXPECT_EQ(again.error(), session_expired_error());
  EXPECT_EQ(requests("authenticateDevice"), 1u) << "a rejected token is not sent again";
  EXPECT_TRUE(client_->store().has(ip_)) << "the token stays for explicit recovery";

  agent_->command("error-clear");
  ASSERT_EQ(sign_in().kind, DeviceSignInOutcome::Kind::signed_in);
  client_->remove_session(ip_);
  EXPECT_TRUE(block_on(*runtime_, client_->ensure_unit_session(ip_)));
  EXPECT_EQ(requests("authenticateDevice"), 2u);
}

TEST_F(AuthScenario, ExpiredSessionIsRenewedOnceAndRateLimitsCoolTheBearerDown) {
  ASSERT_EQ(sign_in().kind, DeviceSignInOutcome::Kind::signed_in);
  auto before = client_->get_valid_session(ip_)->session_token;
  clock_.advance(std::chrono::seconds(3600 - 30));  // 30 s left: no longer valid
  auto renewed = block_on(*runtime_, client_->ensure_unit_session(ip_));
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->session_token, before);
  EXPECT_TRUE(block_on(*runtime_, client_->ensure_unit_session(ip_)));
  EXPECT_EQ(requests("authenticateDevice"), 1u);

  TrendTarget dev{"https://" + ip_, "dev-token"};
  const auto mint = [&](const std::string& address, const TrendTarget& target) {
    return block_on(*runtime_, client_->mint_trend_bearer(address, target));
  };
  // A rate limit cools the bearer down for as long as its hint says (an hour at most, a
  // minute without a readable one, not at all for a wait in the past): to its last
  // second the development token goes out without asking the unit, then a renewal
  // attaches the new session.
  struct Case {
    const char* hint;
    std::int64_t cooldown;
  };
  const Case cases[] = {
      {"Retry in 30 seconds", 30},
      {"Slow down", 60},
      {"Retry in soon", 60},
      {"Retry in 7200 seconds", 3600},
      {"Retry in 99999999999999999999 seconds", 3600},
      {"Retry in -5 seconds", 0},
      {"Retry in -99999999999999999999 seconds", 0},
  };
  clock_.advance(std::chrono::seconds(3600));
  auto renewals = requests("authenticateDevice");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    client_->remove_session(ip_);
    agent_->command(std::string("error authenticateDevice RATE_LIMITED Too many requests. ") +
                    c.hint);
    EXPECT_EQ(mint(" " + ip_ + " ", dev).token, "dev-token");
    EXPECT_EQ(requests("authenticateDevice"), ++renewals);
    if (c.cooldown > 0) {
      clock_.advance(std::chrono::seconds(c.cooldown - 1));
      EXPECT_EQ(mint(ip_, dev).token, "dev-token");
      EXPECT_EQ(requests("authenticateDevice"), renewals) << "no renewal during the cooldown";
      clock_.advance(1s);
    }
    agent_->command("error-clear");
    const auto attached = mint(ip_, dev);
    const auto session = client_->get_valid_session(ip_);
    ASSERT_TRUE(session);
    EXPECT_EQ(attached.token, session->session_token);
    EXPECT_EQ(requests("authenticateDevice"), ++renewals);
    // A valid session is attached as it is.
    EXPECT_EQ(mint(ip_, dev).token, session->session_token);
    EXPECT_EQ(requests("authenticateDevice"), renewals);
  }
  for (const char* local : {"http://localhost:5174", "https://127.0.0.1:8443"})
    EXPECT_EQ(mint(ip_, {local, "d"}).token, "d") << local;
  // The USB unit's bearer is its session when it has one.
  SessionReply usb;
  usb.session_token = std::string(64, 'e');
  usb.expires_in_sec = 3600;
  ASSERT_TRUE(client_->store_auth_session(otg_ip_, usb));
  EXPECT_EQ(mint(otg_ip_, dev).token, usb.session_token);

  // A device token the unit no longer takes drops the expired session, and the token
  // stays for an explicit recovery.
  clock_.advance(std::chrono::seconds(3600));
  agent_->command("error authenticateDevice DEVICE_EXPIRED Device expired");
  EXPECT_EQ(mint(ip_, dev).token, "dev-token");
  EXPECT_FALSE(client_->peek_session(ip_));
  EXPECT_TRUE(client_->store().has(ip_));
}

TEST_F(AuthScenario, NoReplyFailsAfterEightSecondsAndDuplicatesAreIgnored) {
  auto transport = block_on(*runtime_, client_->transports().connect(ip_));
  ASSERT_TRUE(transport) << rpc_error_message(transport.error());

  agent_->command("duplicate on");
  for (int i = 0; i < 3; ++i) {
    auto reply =
        block_on(*runtime_, auth_rpc_call(*transport, k_rpc_timeout, "hasUsers", Json::object()));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["hasUsers"], true);
  }
  EXPECT_EQ((*transport)->pending->size(), 0u);
  agent_->command("duplicate off");

  agent_->command("no-reply on");
  auto call = start(auth_rpc_call(*transport, k_rpc_timeout, "hasUsers", Json::object()));
  wait_requests("hasUsers", 4);
  clock_.advance(7s);
  EXPECT_EQ(call.wait_for(100ms), std::future_status::timeout);
  clock_.advance(1s);
  auto failed = *call.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(to_auth_error(failed.error()), (AuthError{"TRANSPORT", "auth request timed out"}));
  EXPECT_EQ(client_->transports().registered(ip_), nullptr) << "a timed-out transport is forgotten";
}

TEST_F(AuthScenario, AReplyNestedTooDeepIsPassedOver) {
  auto transport = block_on(*runtime_, client_->transports().connect(ip_));
  ASSERT_TRUE(transport) << rpc_error_message(transport.error());
  // The agent sends the deep reply, then the plain one.
  agent_->command("deep on");
  auto reply =
      block_on(*runtime_, auth_rpc_call(*transport, k_rpc_timeout, "hasUsers", Json::object()));
  ASSERT_TRUE(reply) << rpc_error_message(reply.error());
  EXPECT_FALSE(reply->contains("deep"));
  EXPECT_EQ((*reply)["hasUsers"], true);
}

TEST_F(AuthScenario, BackgroundRecoveryBacksOffThenSignsIn) {
  // Connected beforehand, so every attempt below is a round trip on one transport.
  auto transport = block_on(*runtime_, client_->transports().connect(ip_));
  ASSERT_TRUE(transport);
  back_off_clock_.watch((*transport)->pending);
  // The agent's answer to each attempt's login, and the wait that follows it: the waits
  // double from 2 s, a rate limit's own hint replaces one wait without resetting the
  // doubling, and the growth stops at 30 s. The unit then answers. (The hint stands in
  // for the 8 s wait, which the clock could not tell from a request's time-out.)
  struct Case {
    const char* error;
    std::int64_t wait;
  };
  const Case cases[] = {
      {"BUSY Agent busy", 2},
      {"BUSY Agent busy", 4},
      {"RATE_LIMITED Too many requests. Retry in 45 seconds", 45},
      {"BUSY Agent busy", 16},
      {"BUSY Agent busy", 30},
      {"BUSY Agent busy", 30},
  };
  agent_->command(std::string("error login ") + cases[0].error);
  ASSERT_TRUE(client_->start_background_recovery(ip_, "tech", "tech-pw"));
  EXPECT_FALSE(client_->start_background_recovery(ip_, "tech", "tech-pw"));
  auto login_at = [&](std::size_t count) {
    // Time stands still until the recovery waits, so the request's time is exact.
    EXPECT_TRUE(wait_until([&] { return requests("login") >= count; })) << "login " << count;
    return clock_.now();
  };
  auto previous = login_at(1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].error);
    ASSERT_TRUE(wait_until([&] { return back_off_clock_.back_offs().size() > i; }))
        << "no back-off after attempt " << i + 1;
    agent_->command(i + 1 < std::size(cases) ? std::string("error login ") + cases[i + 1].error
                                             : std::string("error-clear"));
    auto asleep = back_off_clock_.back_offs()[i];
    clock_.advance(asleep.deadline - clock_.now());
    auto next = login_at(i + 2);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(next - previous).count(),
              cases[i].wait);
    previous = next;
  }
  EXPECT_TRUE(wait_until([&] { return !client_->is_recovery_running(ip_); }));
  EXPECT_FALSE(client_->is_recovery_blocked(ip_));
  EXPECT_EQ(back_off_clock_.back_offs().size(), std::size(cases)) << "no wait after success";
  EXPECT_TRUE(client_->get_valid_session(ip_));
  EXPECT_TRUE(client_->store().has(ip_));
}

TEST_F(AuthScenario, RecoveryStopsOnAFinalRefusalAndProbeReadsCapabilities) {
  auto transport = block_on(*runtime_, client_->transports().connect(ip_));
  ASSERT_TRUE(transport);
  back_off_clock_.watch((*transport)->pending);
  // Exactly these codes stop recovery for good at the first attempt; every other code
  // (compared case-sensitively) waits and tries again.
  struct Case {
    const char* code;
    bool blocks;
  };
  const Case cases[] = {
      {"NOT_FOUND", true},          {"UNAUTHORIZED", true},     {"DEVICE_EXPIRED", true},
      {"CREDENTIAL_CHANGED", true}, {"SESSION_EXPIRED", false}, {"CONFLICT", false},
      {"INTERNAL", false},          {"TRANSPORT", false},       {"RATE_LIMITED", false},
      {"not_found", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    agent_->command(std::string("error login ") + c.code + " Refused");
    auto waits_before = back_off_clock_.back_offs().size();
    ASSERT_TRUE(client_->start_background_recovery(ip_, "tech", "tech-pw"));
    if (c.blocks) {
      EXPECT_TRUE(wait_until([&] { return client_->is_recovery_blocked(ip_); }));
      EXPECT_EQ(client_->recovery_outcome(ip_), RecoveryOutcome::blocked);
      EXPECT_EQ(back_off_clock_.back_offs().size(), waits_before);
      EXPECT_FALSE(client_->start_background_recovery(ip_, "tech", "tech-pw"));
    } else {
      EXPECT_TRUE(wait_until([&] { return back_off_clock_.back_offs().size() > waits_before; }));
      EXPECT_TRUE(client_->is_recovery_running(ip_));
      EXPECT_FALSE(client_->is_recovery_blocked(ip_));
    }
    client_->cancel_background_recovery(ip_);
    EXPECT_FALSE(client_->is_recovery_blocked(ip_));
    EXPECT_FALSE(client_->is_recovery_running(ip_));
  }
  agent_->command("error-clear");

  auto a = start(client_->probe_auth_capabilities(ip_));
  auto b = start(client_->probe_auth_capabilities(ip_));
  auto caps_a = *a.get();
  auto caps_b = *b.get();
  ASSERT_TRUE(caps_a);
  ASSERT_TRUE(caps_b) << "two probes of one unit do not push each other off";
  EXPECT_TRUE(caps_a->provider_matches);
  EXPECT_EQ(caps_a->has_users, true);
}

TEST_F(AuthScenario, AnAddressThatNeverAnswersEndsTheProbeAfterThreeSecondsAndTheConnectAfterFive) {
  // A port that takes the TCP connection and never answers the TLS handshake, and a client
  // that would wait an hour for it: only the console's own limits end the waits.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address(ip_), 0});
  port_ = silent.local_endpoint().port();
  build_options_ = [inner = testing::console_options(tls_)](
                       const std::string& id, const std::string& host, std::uint16_t port) {
    auto options = inner(id, host, port);
    if (options) options->connect_timeout = std::chrono::hours(1);
    return options;
  };
  restart_console();

  auto probe = start(client_->probe_auth_capabilities(ip_));
  EXPECT_EQ(back_off_clock_.sleep(0), 3s) << "for the capabilities";
  clock_.advance(3s);
  EXPECT_EQ(back_off_clock_.sleep(1), 200ms) << "for a DISCONNECT that cannot go out";
  clock_.advance(200ms);
  ASSERT_EQ(probe.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(*probe.get()) << "no agent";

  auto connect = start(client_->transports().connect(ip_));
  EXPECT_EQ(back_off_clock_.sleep(2), 5s) << "for the broker";
  clock_.advance(5s);
  ASSERT_EQ(connect.wait_for(20s), std::future_status::ready);
  auto refused = *connect.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(rpc_error_message(refused.error()), "auth broker connect timed out");
}

TEST_F(AuthScenario, RecoveryTakesASessionThenASavedLoginOfItsUserAndOnlyThenThePassword) {
  auto transport = block_on(*runtime_, client_->transports().connect(ip_));
  ASSERT_TRUE(transport);
  back_off_clock_.watch((*transport)->pending);
  const auto settled = [&] {
    return wait_until([&] { return !client_->is_recovery_running(ip_); });
  };
  // Not for the unit attached over USB; and with nothing saved, no password or the USB
  // unit's user, there is nothing to try.
  EXPECT_FALSE(client_->start_background_recovery(otg_ip_, "tech", "tech-pw"));
  ASSERT_TRUE(client_->start_background_recovery(ip_, "tech", ""));
  EXPECT_TRUE(settled());
  ASSERT_TRUE(client_->store().put({otg_ip_, std::string(64, 'd'), "fp", "Tech", ""}));
  ASSERT_TRUE(client_->start_background_recovery(ip_, "tech", "tech-pw"));
  EXPECT_TRUE(settled());
  EXPECT_EQ(requests("login"), 0u);
  ASSERT_TRUE(client_->store().remove(otg_ip_));

  ASSERT_EQ(sign_in().kind, DeviceSignInOutcome::Kind::signed_in);
  // Each attempt below, but the first, starts without a session, from the login the
  // sign-in saved for "tech".
  struct Case {
    bool session;         // the sign-in's session is still there
    const char* renewal;  // the agent's answer to authenticateDevice
    const char* user;
    const char* password;
    std::size_t renewals, logins;  // the requests it sent
    bool signed_in;
    bool waits;  // for a back-off before it tries again
  };
  const Case cases[] = {
      // The session of the same user, however typed: nothing to ask.
      {true, "error-clear", "TECH", "not-the-password", 0, 0, true, false},
      // Its saved login: renewed, the password unused.
      {false, "error-clear", "TECH", "not-the-password", 1, 0, true, false},
      // Another user's saved login is left alone.
      {false, "error-clear", "op", "op-pw", 0, 0, false, false},
      // A refusal that may pass: renewed again after the wait, never the password.
      {false, "error authenticateDevice BUSY Agent busy", "tech", "tech-pw", 1, 0, false, true},
      // A saved login the unit no longer takes: the password signs in anew.
      {false, "error authenticateDevice DEVICE_EXPIRED Device expired", "tech", "tech-pw", 1, 1,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.renewal) + " for " + c.user);
    agent_->command(c.renewal);
    if (!c.session) client_->remove_session(ip_);
    const auto renewals = requests("authenticateDevice");
    const auto logins = requests("login");
    const auto waits = back_off_clock_.back_offs().size();
    ASSERT_TRUE(client_->start_background_recovery(ip_, c.user, c.password));
    if (c.waits) {
      EXPECT_TRUE(wait_until([&] { return back_off_clock_.back_offs().size() > waits; }));
      EXPECT_TRUE(client_->is_recovery_running(ip_));
    } else {
      EXPECT_TRUE(settled());
    }
    EXPECT_EQ(requests("authenticateDevice"), renewals + c.renewals);
    EXPECT_EQ(requests("login"), logins + c.logins);
    EXPECT_EQ(client_->get_valid_session(ip_).has_value(), c.signed_in);
    if (c.waits) {
      // The operator's own sign-in ends the recovery that waits.
      agent_->command("error-clear");
      ASSERT_EQ(sign_in().kind, DeviceSignInOutcome::Kind::signed_in);
      EXPECT_FALSE(client_->is_recovery_running(ip_));
    }
    EXPECT_FALSE(client_->recovery_outcome(ip_)) << "nothing left to report";
  }

  // A password the unit wants changed: signed in for the change, and the recovery says so.
  const auto current = client_->get_valid_session(ip_);
  ASSERT_TRUE(current);
  ASSERT_TRUE(block_on(*runtime_, rpc_admin_set_temporary_password(
                                      *transport, current->session_token, "tech", "temp")));
  client_->remove_session(ip_);
  ASSERT_TRUE(client_->start_background_recovery(ip_, "tech", "temp"));
  EXPECT_TRUE(wait_until([&] { return client_->recovery_outcome(ip_).has_value(); }));
  EXPECT_EQ(client_->recovery_outcome(ip_), RecoveryOutcome::needs_password_change);
  ASSERT_TRUE(client_->peek_session(ip_));
  EXPECT_TRUE(client_->peek_session(ip_)->must_change_password);
}

// A SetUp that throws part-way (here the unit's broker address is taken by another
// process) fails the test with its reason; the TearDown after it touches only what
// was made.
TEST(AuthScenarioFixture, ATearDownAfterAFailedSetUpDoesNotCrash) {
  struct Fixture : AuthScenario {
    using AuthScenario::ip_;
    using AuthScenario::SetUp;
    using AuthScenario::TearDown;
    void TestBody() override {}
  } fixture;
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address(fixture.ip_), 8883});
  try {
    fixture.SetUp();
    ADD_FAILURE() << "a broker started on a taken address";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("is already in use"), std::string::npos) << e.what();
  }
  fixture.TearDown();
}

}  // namespace
}  // namespace corvane::auth
