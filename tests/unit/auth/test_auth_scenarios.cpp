// The client against the simulated agent on a real mosquitto with mutual TLS. The
// manual clock drives the 8 s limit, session expiry, cooldowns and back-off.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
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

// ctest runs the cases in parallel: each gets its own unit address.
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
  };
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (std::size_t i = 0; i < std::size(names); ++i)
    if (name == names[i]) return "127.0.90." + std::to_string(i + 1);
  return "127.0.90.200";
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

  void TearDown() override { stop_console(); }

  // Workers stop first, so no task runs on a client being destroyed; the context itself
  // goes last, since the teardown of transports still posts to it.
  void stop_console() {
    runtime_->stop();
    runtime_->join();
    client_.reset();
    runtime_.reset();
  }

  // A fresh console process: a new client over the store file left on disk.
  void start_client() {
    auto store = std::make_shared<TokenStore>(dir_.path() / "data", sealer_);
    (void)store->load();
    AuthClientSettings s;
    s.executor = runtime_->executor();
    s.clock = &clock_;
    s.store = store;
    s.enabled = [] { return true; };
    s.client_fingerprint = [] { return std::string(64, 'c'); };
    s.build_options = testing::console_options(tls_);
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
  TempDir dir_;
  corvane::testing::TestCerts certs_;
  std::optional<MosquittoBroker> broker_;
  std::optional<AuthAgent> agent_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::shared_ptr<testing::TestSealer> sealer_;
  ManualClock clock_;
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
  clock_.advance(std::chrono::seconds(3600));
  agent_->command("error authenticateDevice RATE_LIMITED Too many requests. Retry in 30 seconds");
  EXPECT_EQ(block_on(*runtime_, client_->mint_trend_bearer(" " + ip_ + " ", dev)).token,
            "dev-token");
  EXPECT_EQ(block_on(*runtime_, client_->mint_trend_bearer(ip_, dev)).token, "dev-token");
  EXPECT_EQ(requests("authenticateDevice"), 2u) << "no renewal during the cooldown";
  agent_->command("error-clear");
  clock_.advance(31s);
  auto attached = block_on(*runtime_, client_->mint_trend_bearer(ip_, dev));
  EXPECT_EQ(attached.token, client_->get_valid_session(ip_)->session_token);
  EXPECT_EQ(
      block_on(*runtime_, client_->mint_trend_bearer(ip_, {"http://localhost:5174", "d"})).token,
      "d");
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

TEST_F(AuthScenario, BackgroundRecoveryBacksOffThenSignsIn) {
  // Connected beforehand, so the one-second steps below never race a TLS handshake.
  ASSERT_TRUE(block_on(*runtime_, client_->transports().connect(ip_)));
  agent_->command("error login BUSY Agent busy");
  ASSERT_TRUE(client_->start_background_recovery(ip_, "tech", "tech-pw"));
  EXPECT_FALSE(client_->start_background_recovery(ip_, "tech", "tech-pw"));
  std::vector<std::int64_t> login_times;
  auto t0 = clock_.epoch_millis();
  for (int step = 0; step < 200 && login_times.size() < 4; ++step) {
    if (requests("login") > login_times.size()) {
      login_times.push_back((clock_.epoch_millis() - t0) / 1000);
      if (login_times.size() == 3) agent_->command("error-clear");
      continue;
    }
    std::this_thread::sleep_for(60ms);
    clock_.advance(1s);
  }
  ASSERT_EQ(login_times.size(), 4u);
  // Waits of 2, 4 and 8 s, give or take the one-second steps.
  EXPECT_NEAR(login_times[1] - login_times[0], 2, 1);
  EXPECT_NEAR(login_times[2] - login_times[1], 4, 1);
  EXPECT_NEAR(login_times[3] - login_times[2], 8, 1);
  for (int i = 0; i < 200 && client_->is_recovery_running(ip_); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(client_->is_recovery_running(ip_));
  EXPECT_FALSE(client_->is_recovery_blocked(ip_));
  EXPECT_TRUE(client_->get_valid_session(ip_));
  EXPECT_TRUE(client_->store().has(ip_));
}

TEST_F(AuthScenario, RecoveryStopsOnAFinalRefusalAndProbeReadsCapabilities) {
  agent_->command("error login NOT_FOUND No such user");
  ASSERT_TRUE(client_->start_background_recovery(ip_, "tech", "tech-pw"));
  for (int i = 0; i < 300 && !client_->is_recovery_blocked(ip_); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(client_->recovery_outcome(ip_), RecoveryOutcome::blocked);
  EXPECT_FALSE(client_->start_background_recovery(ip_, "tech", "tech-pw"));
  client_->cancel_background_recovery(ip_);
  EXPECT_FALSE(client_->is_recovery_blocked(ip_));

  auto a = start(client_->probe_auth_capabilities(ip_));
  auto b = start(client_->probe_auth_capabilities(ip_));
  auto caps_a = *a.get();
  auto caps_b = *b.get();
  ASSERT_TRUE(caps_a);
  ASSERT_TRUE(caps_b) << "two probes of one unit do not push each other off";
  EXPECT_TRUE(caps_a->provider_matches);
  EXPECT_EQ(caps_a->has_users, true);
}

}  // namespace
}  // namespace corvane::auth
