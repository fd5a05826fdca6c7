// The authentication and user-administration commands through the loopback bridge,
// against the simulated agent on a real mosquitto with mutual TLS. The manual clock
// drives the agent's 8 s reply limit; everything else is real.

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/auth_client.hpp"
#include "auth/auth_commands.hpp"
#include "bridge_fixture.hpp"
#include "core/manual_clock.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "unit/auth/auth_test_support.hpp"
#include "unit/mqtt/mqtt_test_support.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using ordered = nlohmann::ordered_json;

// One row of the table below: the test it belongs to and the accounts its agent starts with. The
// number in a login is its role: tech with 3 signs in as technician and get_corvane_auth_role
// answers 3, while op with 2 is an admin.
struct UnitSetup {
  const char* test;
  std::vector<UnitLogin> users;
  bool usb = false;  // the unit stands for the one attached over USB
};

// ctest runs the cases in parallel: each gets its own unit address, test_ip(94, <row>).
const std::vector<UnitSetup>& unit_setups() {
  // The names must match the TEST_F names exactly, since setup_row() finds a row by them. A row's
  // place also decides the unit's address, so moving rows moves addresses: the USB test, at index
  // 5, gets test_ip(94, 6).
  static const std::vector<UnitSetup> setups = {
      {"SignInSecondFactorAndRecoveryCodes", {{"tech", "tech-pw", 3}, {"op", "op-pw", 2}}},
      {"AnExpiredSessionIsRenewedOnceForReadsOnly", {{"tech", "tech-pw", 3}}},
      {"ErrorsAnswerCodeAndMessage", {{"tech", "tech-pw", 3}, {"op", "op-pw", 2}}},
      {"UserAdministrationExportAndImport", {{"admin", "admin-pw", 2}}},
      {"OwnPasswordAndPinChangesAreForTheUnitToDecide", {{"tech", "tech-pw", 3}}},
      {"UsbUnitSetUpBootstrapAndReset", {}, true},
      {"SessionCommandsFollowTheSavedSignIn", {{"tech", "tech-pw", 3}}},
  };
  return setups;
}

// Looks up the running test by its name. The initialiser of ip_ calls this, so a test without a
// row throws while its fixture is being constructed, before SetUp.
std::size_t setup_row() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const auto& setups = unit_setups();
  for (std::size_t i = 0; i < setups.size(); ++i)
    if (name == setups[i].test) return i;
  throw std::logic_error("no unit set-up for " + name);
}

// Outlives the bridge fixture (a base destroyed after it): the client sleeps on it.
struct ClockFirst {
  ManualClock clock_;
  // Atomic because the test body flips it while the client may read it from another thread through
  // the callback given in SetUp.
  std::atomic<bool> enabled_{true};
};

// Puts a real client between the page and a simulated unit. A test issues commands with ok() and
// error(), which check the outcome and return the answer, then uses received(), count() and
// last_payload() to see what reached the agent. Commands whose answers must overlap go through
// send() and answer().
class AuthCommands : public ClockFirst, public BridgeFixture {
 protected:
  void SetUp() override {
    const UnitSetup& unit = unit_setups()[setup_row()];
    // The certificates come first because the broker, the agent and the client's TLS context are
    // all built from them, and they are made out for this test's own address.
    certs_ = generate_certs(dir_.path() / "certs", {ip_});
    broker_.emplace(dir_.path() / "broker", certs_, ip_,
                    std::vector<BrokerUser>{{"console", "console-pw"}, {"unit", "unit-pw"}});
    // The agent logs in to the broker with the unit account that the broker was just given, so the
    // two pairs must stay the same.
    agent_.emplace(dir_.path() / "agent", certs_, ip_, BrokerUser{"unit", "unit-pw"}, unit.users);

    auto store = std::make_shared<auth::TokenStore>(dir_.path() / "data",
                                                    std::make_shared<auth::testing::TestSealer>());
    (void)store->load();
    auth::AuthClientSettings s;
    s.executor = runtime_.executor();
    s.clock = &clock_;
    s.store = store;
    // Read whenever the client asks, not once here, so a test can switch authentication off and on
    // in mid-run.
    s.enabled = [this] { return enabled_.load(); };
    s.client_fingerprint = [] { return std::string(64, 'c'); };
    // For an ordinary unit the USB address is set to one that no row of the table reaches (they
    // use 1 to 7), so the unit under test is not taken for the USB one.
    s.otg_device_ip = unit.usb ? ip_ : test_ip(94, 250);
    auto tls = mqtt::testing::tls_context({certs_.ca(), certs_.client_cert(), certs_.client_key()});
    s.build_options = auth::testing::console_options(tls);
    auth_ = std::make_shared<auth::AuthClient>(std::move(s));
    app_.state().manage(auth_);
    // The app state now holds a client, so the work its teardown posts to the stopped runtime has
    // to be run once the app is gone.
    posted_teardown_.run = true;
    auth::register_auth_commands(dispatcher_);
    start();
    // 101 is HTTP's Switching Protocols status: the socket is open and commands can be sent.
    ASSERT_EQ(page_.open(port(), "main", token()), 101);
  }

  // Nothing runs on the peers or the client once the test body is done.
  void TearDown() override {
    // The members of this class are destroyed before the base destructor runs, so the threads have
    // to end here, while the broker, the agent and the page still exist. The base repeats these
    // steps, and its joinable() check skips the thread already joined.
    main_.stop();
    if (thread_.joinable()) thread_.join();
    runtime_.stop();
    runtime_.join();
  }

  // The answer of a command that succeeds, keys in the order they came over the socket.
  ordered ok(const std::string& command, json args) {
    const json reply = page_.call(command, std::move(args));
    // A reply without an ok field counts as a failure here and as a success in error(), so a
    // malformed reply fails the check in both. EXPECT does not leave the test; the caller then
    // goes on with a null value.
    EXPECT_EQ(reply.value("ok", false), true) << command << ": " << reply.dump();
    return ordered::parse(page_.last_text)["value"];
  }
  // The rejection of a command that fails, as it came over the socket.
  ordered error(const std::string& command, json args) {
    const json reply = page_.call(command, std::move(args));
    EXPECT_EQ(reply.value("ok", true), false) << command << ": " << reply.dump();
    return ordered::parse(page_.last_text)["error"];
  }
  // Objects of ordered_json compare as sequences, so code must stand before message here for a
  // comparison with error() to hold. That way the comparison checks the key order on the wire too.
  static ordered auth_error(const std::string& code, const std::string& message) {
    return ordered{{"code", code}, {"message", message}};
  }

  // Adds the unit's address to a copy of the arguments. Commands that name the key ipAddress, or
  // take no address at all, are called without it.
  json at(json extra = json::object()) {
    extra["ip"] = ip_;
    return extra;
  }

  ordered sign_in(const std::string& user, const std::string& password) {
    // A demand for a second factor is also a successful answer, so callers that care look at
    // status.
    return ok("corvane_auth_sign_in", at({{"username", user}, {"password", password}}));
  }

  // The requests the agent received for `method`, oldest first.
  std::vector<json> received(const std::string& method) const {
    // The record is read afresh on each call, one JSON request per line. Parsing with exceptions
    // off turns a line the agent has only half written into a discarded value, which is no object
    // and is skipped; a later call finds it whole.
    std::vector<json> found;
    std::ifstream in(agent_->record_file());
    for (std::string line; std::getline(in, line);) {
      auto request = json::parse(line, nullptr, false);
      if (request.is_object() && request.value("methodName", "") == method)
        found.push_back(std::move(request));
    }
    return found;
  }
  std::size_t count(const std::string& method) const { return received(method).size(); }
  json last_payload(const std::string& method) const {
    auto all = received(method);
    // Null stands both for no such request and for a request without a payload. Where the
    // difference matters, the tests look at received().back().contains("payload") instead.
    if (all.empty()) return nullptr;
    return all.back().value("payload", json());
  }

  // Sends a call without waiting for its answer; `answer` collects it later.
  int send(const std::string& command, json args) {
    // The answer is matched by this id, so several calls can be under way on the one socket.
    const int id = next_id_++;
    page_.send({{"id", id}, {"cmd", command}, {"args", std::move(args)}});
    return id;
  }
  json answer(int id) {
    for (;;) {
      auto message = page_.next();
      // A closed connection ends the wait with an object that has neither value nor error, so the
      // caller's comparison fails and the loop does not spin on.
      if (!message) return json{{"closed", true}};
      if (message->value("id", -1) == id) return *message;
      // Anything read on the way, including messages without an id, which count as -1, is kept for
      // early_answer() and not lost.
      early_.push_back(std::move(*message));
    }
  }
  // Answers read while waiting for another, by id.
  json early_answer(int id) {
    // Looks among the messages already read before reading on. A plain answer() would wait for
    // ever for one that has already been taken off the socket.
    for (const auto& m : early_)
      if (m.value("id", -1) == id) return m;
    return answer(id);
  }

  // The answer to `id` while the manual clock moves on a second at a time, so that a
  // wait on it ends whenever it began.
  json answer_while_time_runs(int id) {
    std::atomic<bool> answered{false};
    // answer() blocks, so the clock has to move on a thread of its own. At one second for every 20
    // ms of real time, the 8 s limit passes in roughly 160 ms.
    std::thread ticking([&] {
      while (!answered) {
        clock_.advance(1s);
        std::this_thread::sleep_for(20ms);
      }
    });
    json reply = answer(id);
    // Set before the join, as the ticking thread leaves its loop on nothing else.
    answered = true;
    ticking.join();
    return reply;
  }

  // Waits, in real time, until the agent has recorded `n` requests of `method`.
  void wait_for_requests(const std::string& method, std::size_t n) {
    // Gives up after 1000 waits of 10 ms, so at least 10 s. The assertion then returns from this
    // helper alone, and the test body goes on.
    for (int i = 0; i < 1000 && count(method) < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(count(method), n) << method;
  }

  // The row index counts from zero and the address from one. It is set at construction, so SetUp
  // can make out the certificates for it.
  const std::string ip_ = test_ip(94, static_cast<int>(setup_row()) + 1);
  // Declared before the broker and the agent and so destroyed after them: their directories are
  // still there while they shut down.
  TempDir dir_;
  TestCerts certs_;
  std::optional<MosquittoBroker> broker_;
  std::optional<AuthAgent> agent_;
  // Shared with the app state, which keeps the client alive after this pointer is gone, until the
  // app itself is destroyed.
  std::shared_ptr<auth::AuthClient> auth_;
  BridgeClient page_;
  int next_id_ = 10'000;
  std::vector<json> early_;
};

TEST_F(AuthCommands, SignInSecondFactorAndRecoveryCodes) {
  // Before a sign-in the role is null, and the command still succeeds.
  EXPECT_EQ(ok("get_corvane_auth_role", {{"ipAddress", ip_}}), nullptr);
  EXPECT_EQ(
      sign_in("tech", "tech-pw").dump(),
      R"({"status":"ok","username":"tech","roles":["technician"],"mustChangePassword":false})");
  EXPECT_EQ(ok("get_corvane_auth_role", {{"ipAddress", ip_}}), 3);
  EXPECT_EQ(count("registerDevice"), 1u);
  EXPECT_EQ(count("getUser"), 0u) << "the roles of the login's reply are taken as they are";
  // The same user, however typed, is still signed in: the unit is not asked.
  EXPECT_EQ(sign_in(" TECH ", "not even the password")["username"], "tech");
  EXPECT_EQ(count("login"), 1u);

  agent_->command("two-factor op on");
  // Another user than the one signed in, so the shortcut above does not apply and the login
  // reaches the unit, which now wants a second factor.
  const ordered challenge = sign_in("op", "op-pw");
  ASSERT_EQ(challenge["status"], "2fa_required");
  std::vector<std::string> keys;
  for (const auto& [key, value] : challenge.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"status", "challengeToken", "roles", "mustChangePassword"}));
  const auto verify = [&](const std::string& code) {
    return at(
        {{"challengeToken", challenge["challengeToken"]}, {"code", code}, {"username", nullptr}});
  };
  // A wrong code does not use up the challenge: the right code goes through next with the same
  // token.
  EXPECT_EQ(error("corvane_auth_verify_2fa", verify("000000")).dump(),
            R"({"code":"INVALID_CODE","message":"Invalid code"})");
  EXPECT_EQ(ok("corvane_auth_verify_2fa", verify("123456"))["username"], "op");
  // The token stays out of the payload, which carries the code alone.
  EXPECT_EQ(last_payload("verify2fa"), (json{{"code", "123456"}}));

  // Recovery codes of the signed-in user, then a sign-in with one of them.
  const ordered codes = ok("corvane_auth_generate_otrc", at());
  ASSERT_EQ(codes["codes"].size(), 10u);
  EXPECT_TRUE(codes.contains("correlationId")) << "the reply is passed through whole";
  EXPECT_EQ(ok("corvane_auth_remaining_otrc", at())["remaining"], 10);
  EXPECT_EQ(
      ok("corvane_auth_otrc_login", at({{"code", codes["codes"][0]}, {"username", "  "}})).dump(),
      R"({"status":"ok","username":"op","otrcBypassed":true,"roles":["admin"],)"
      R"("mustChangePassword":true})");
  EXPECT_FALSE(received("otrcLogin").back().contains("username")) << "a blank hint is not sent";
  // One registration came from tech's sign-in and one from op's after the second factor, so the
  // recovery login added none.
  EXPECT_EQ(count("registerDevice"), 2u) << "a password change is due: nothing is registered";
  EXPECT_EQ(ok("corvane_auth_remaining_otrc", at())["remaining"], 9);

  // Two-factor set-up of the signed-in user: each request as the unit takes it.
  EXPECT_EQ(ok("corvane_auth_enable_2fa", at())["secret"], "JBFHX9CSUMMI2IFV");
  // The code goes out with its blank, as typed: judging it is left to the unit.
  EXPECT_EQ(error("corvane_auth_confirm_2fa", at({{"code", "12 34"}})),
            auth_error("INVALID_CODE", "Invalid code"));
  EXPECT_EQ(last_payload("confirm2fa"), (json{{"code", "12 34"}}));
  ok("corvane_auth_confirm_2fa", at({{"code", "123456"}}));
  ok("corvane_auth_resync_2fa", at({{"code1", "111111"}, {"code2", "222222"}}));
  EXPECT_EQ(last_payload("resync2fa"), (json{{"code1", "111111"}, {"code2", "222222"}}));
  ok("corvane_auth_disable_2fa", at({{"password", "op-pw"}}));
  EXPECT_EQ(last_payload("disable2fa"), (json{{"password", "op-pw"}}));
  ok("corvane_auth_decline_2fa", at());
  EXPECT_FALSE(received("decline2fa").back().contains("payload"));
}

TEST_F(AuthCommands, AnExpiredSessionIsRenewedOnceForReadsOnly) {
  sign_in("tech", "tech-pw");
  agent_->command("expire-sessions");
  EXPECT_EQ(ok("corvane_auth_list_users", at())["users"].size(), 1u);
  // The first request met the expired session and the second followed the renewal.
  EXPECT_EQ(count("listUsers"), 2u);
  EXPECT_EQ(count("authenticateDevice"), 1u) << "renewed silently from the device token";

  // A change is never sent twice: the session is dropped and the caller told.
  agent_->command("expire-sessions");
  const json user = {{"username", "new"},
                     {"role", "limited"},
                     {"first_name", "N"},
                     {"last_name", "Ew"},
                     {"password", "temp"}};
  EXPECT_EQ(error("corvane_auth_create_user", at({{"payload", user}})),
            auth_error("SESSION_EXPIRED", "Session expired. Please sign in again."));
  EXPECT_EQ(count("createUser"), 1u);
  // The role is gone because the refused change dropped the session.
  EXPECT_EQ(ok("get_corvane_auth_role", {{"ipAddress", ip_}}), nullptr);

  // A second rejection ends the retry.
  agent_->command("error listUsers SESSION_EXPIRED Session gone");
  EXPECT_EQ(error("corvane_auth_list_users", at()),
            auth_error("SESSION_EXPIRED", "Session expired. Please sign in again."));
  // Two requests from before and two now: the first try and its one repeat after a renewal, with
  // no third.
  EXPECT_EQ(count("listUsers"), 4u);

  // A renewal the unit refuses for good asks for a new sign-in under the unit's code, and
  // a resume then finds nothing; any other refusal is the unit's own answer to both.
  agent_->command("error-clear");
  // The refusal is a code followed by the unit's text. One refused renewal is seen through two
  // commands: listed is what the user list answers, resumed what a resume answers.
  struct Case {
    const char* refusal;
    ordered listed;
    ordered resumed;  // null: nothing to resume
  };
  const std::vector<Case> cases = {
      {"CREDENTIAL_CHANGED Password changed",
       auth_error("CREDENTIAL_CHANGED", "Session expired. Please sign in again."), nullptr},
      {"DEVICE_EXPIRED Device expired",
       auth_error("DEVICE_EXPIRED", "Session expired. Please sign in again."), nullptr},
      {"BUSY Agent busy", auth_error("BUSY", "Agent busy"), auth_error("BUSY", "Agent busy")},
  };
  for (const Case& c : cases) {
    agent_->command(std::string("error authenticateDevice ") + c.refusal);
    // Drops the cached session, so the list has to renew through authenticateDevice and meets the
    // refusal set above. The saved sign-in stays, which is why the next case can try a renewal
    // again.
    ok("corvane_auth_prepare_reauthentication", at());
    EXPECT_EQ(error("corvane_auth_list_users", at()), c.listed) << c.refusal;
    if (c.resumed.is_null()) {
      EXPECT_EQ(ok("corvane_auth_resume", at()), nullptr) << c.refusal;
    } else {
      EXPECT_EQ(error("corvane_auth_resume", at()), c.resumed) << c.refusal;
    }
  }
}

TEST_F(AuthCommands, ErrorsAnswerCodeAndMessage) {
  const json create_without_first_name = {
      {"username", "x"}, {"role", "admin"}, {"last_name", "y"}, {"password", "z"}};
  // One call and the refusal it should get. A null expected marks a row that must succeed and
  // whose value is not looked at.
  struct Case {
    const char* agent;  // a knob set before the call ("" for none)
    std::function<void()> before;
    std::string command;
    json args;
    ordered expected;  // a text for the bridge's refusals, else {code, message}
  };
  // The rows share one session and one agent, so their order matters. The recovery codes are asked
  // for before anyone signs in, the sign-in before the first user list opens the session the later
  // rows need, and an agent error stays set until error-clear. The last row switches
  // authentication off, so nothing may follow it inside the table.
  const std::vector<Case> cases = {
      {"", nullptr, "corvane_auth_list_users", json::object(),
       "command corvane_auth_list_users missing required key ip"},
      {"", nullptr, "corvane_auth_create_user", at({{"payload", create_without_first_name}}),
       "invalid args `payload` for command `corvane_auth_create_user`: missing field "
       "`first_name`"},
      {"", nullptr, "corvane_auth_sign_in", at({{"username", "tech"}, {"password", 1234}}),
       "invalid args `password` for command `corvane_auth_sign_in`: invalid type: integer, "
       "expected a string"},
      {"", nullptr, "corvane_auth_generate_otrc", at(),
       auth_error("SESSION_EXPIRED", "No active session. Please sign in again.")},
      {"", nullptr, "corvane_auth_sign_in", at({{"username", "tech"}, {"password", "nope"}}),
       auth_error("INVALID_CREDENTIALS", "Invalid username or password")},
      {"", [this] { sign_in("tech", "tech-pw"); }, "corvane_auth_list_users", at(), nullptr},
      {"error listUsers UNAUTHORIZED Insufficient rights", nullptr, "corvane_auth_list_users", at(),
       auth_error("UNAUTHORIZED", "Insufficient rights")},
      {"error getUser RATE_LIMITED Slow down", nullptr, "corvane_auth_get_user",
       at({{"userId", "tech"}}), auth_error("RATE_LIMITED", "Slow down")},
      // Without a current secret the change still goes out: the unit refuses it.
      {"error-clear", nullptr, "corvane_auth_change_password",
       at({{"currentPassword", nullptr}, {"newPassword", "n"}}),
       auth_error("BAD_REQUEST", "Current password required")},
      {"", nullptr, "corvane_auth_change_pin",
       at({{"currentPassword", nullptr}, {"currentPin", nullptr}, {"newPin", "1"}}),
       auth_error("BAD_REQUEST", "Current password or PIN required")},
      {"",
       nullptr,
       "corvane_auth_otg_bootstrap_startup_admin",
       {{"username", "u"},
        {"firstName", " "},
        {"lastName", "l"},
        {"password", "p"},
        {"pin", nullptr}},
       auth_error("BAD_REQUEST", "Enter a first name, last name, username, and password")},
      {"", [this] { enabled_ = false; }, "corvane_auth_sign_in",
       at({{"username", "op"}, {"password", "op-pw"}}),
       auth_error("INTERNAL", "corvane-auth disabled")},
  };
  for (const Case& c : cases) {
    if (*c.agent) agent_->command(c.agent);
    if (c.before) c.before();
    if (c.expected.is_null()) {
      ok(c.command, c.args);
      continue;
    }
    // Compared as a whole: a refusal by the bridge is a bare string, one from the command an
    // object with code and message.
    EXPECT_EQ(error(c.command, c.args), c.expected) << c.command << " after " << c.agent;
  }
  enabled_ = true;
  const ordered wrong_kind = error("corvane_auth_list_users", {{"ip", nullptr}});
  EXPECT_TRUE(wrong_kind.get<std::string>().starts_with(
      "invalid args `ip` for command `corvane_auth_list_users`: "))
      << wrong_kind;
  EXPECT_EQ(ok("get_corvane_auth_role", {{"ipAddress", ip_}}), 3) << "refusals keep the session";

  // A second sign-in while one waits for the unit is refused at once.
  agent_->command("delay 2");
  const int first = send("corvane_auth_sign_in", at({{"username", "op"}, {"password", "op-pw"}}));
  // The wrong password made the first login and tech's sign-in the second, so the third is the one
  // being delayed. Without this wait the next call could arrive before the first sign-in is under
  // way.
  wait_for_requests("login", 3);
  // A recovery login is refused as well: it shares the one sign-in at a time with the password
  // login.
  const int second = send("corvane_auth_otrc_login", at({{"code", "c"}, {"username", nullptr}}));
  EXPECT_EQ(answer(second)["error"],
            (json{{"code", "CONFLICT"}, {"message", "Sign-in already in progress"}}));
  // This answer may have been read already while waiting for the second, so the kept messages are
  // searched first.
  EXPECT_EQ(early_answer(first)["value"]["username"], "op");
  agent_->command("delay 0");

  // No answer within 8 s: the transport's own text; the session stays.
  agent_->command("no-reply on");
  const auto before = count("listUsers");
  const int waiting = send("corvane_auth_list_users", at());
  // The clock may start moving once the agent holds the request. The time that runs out is then
  // the wait for the reply, not an earlier step.
  wait_for_requests("listUsers", before + 1);
  EXPECT_EQ(answer_while_time_runs(waiting)["error"],
            (json{{"code", "TRANSPORT"}, {"message", "auth request timed out"}}));
  agent_->command("no-reply off");
  EXPECT_TRUE(ok("corvane_auth_list_users", at()).contains("users"));
}

TEST_F(AuthCommands, UserAdministrationExportAndImport) {
  sign_in("admin", "admin-pw");
  // A command as the page sends it, next to the method and payload that must reach the unit.
  struct Case {
    std::string command;
    json args;
    const char* method;
    json sent;  // the payload the unit received
  };
  // The rows follow one account through its life, so they must stay in order: nia is created,
  // renamed nia2, deleted and reactivated. Field names change on the way (first_name to firstName,
  // the new user's password to temporaryPassword). A null or absent optional is left out, while an
  // empty first name and a cascade of false are sent.
  const std::vector<Case> cases = {
      {"corvane_auth_create_user",
       at({{"payload",
            {{"username", "nia"},
             {"role", "technician"},
             {"first_name", ""},
             {"last_name", "Doe"},
             {"password", "temp-1"}}}}),
       "createUser",
       {{"username", "nia"},
        {"role", "technician"},
        {"firstName", ""},
        {"lastName", "Doe"},
        {"temporaryPassword", "temp-1"}}},
      {"corvane_auth_get_user", at({{"userId", "nia"}}), "getUser", {{"id", "nia"}}},
      {"corvane_auth_update_user",
       at({{"payload", {{"username", "nia"}, {"role", nullptr}, {"first_name", "Nia"}}}}),
       "updateUser",
       {{"username", "nia"}, {"firstName", "Nia"}}},
      {"corvane_auth_update_user",
       at({{"payload", {{"username", "nia"}, {"new_username", "nia2"}, {"pin", "1234"}}}}),
       "updateUser",
       {{"username", "nia"}, {"newUsername", "nia2"}, {"pin", "1234"}}},
      {"corvane_auth_delete_user",
       at({{"username", "nia2"}, {"cascade", nullptr}}),
       "deleteUser",
       {{"user", "nia2"}}},
      {"corvane_auth_delete_user",
       at({{"username", "nia2"}, {"cascade", false}}),
       "deleteUser",
       {{"user", "nia2"}, {"cascade", false}}},
      {"corvane_auth_reactivate_user",
       at({{"username", "nia2"}}),
       "reactivateUser",
       {{"user", "nia2"}}},
      {"corvane_auth_admin_set_temporary_password",
       at({{"targetUser", "nia2"}, {"temporaryPassword", "t2"}}),
       "adminSetTemporaryPassword",
       {{"targetUser", "nia2"}, {"temporaryPassword", "t2"}}},
      {"corvane_auth_admin_reset_2fa",
       at({{"targetUser", "nia2"}, {"password", "admin-pw"}}),
       "adminReset2fa",
       {{"targetUser", "nia2"}, {"password", "admin-pw"}}},
  };
  for (const Case& c : cases) {
    ok(c.command, c.args);
    EXPECT_EQ(last_payload(c.method), c.sent) << c.command;
  }
  const ordered users = ok("corvane_auth_list_users", at());
  // The admin and nia2: the renamed account did not leave a second entry behind, and the
  // reactivation made it active again.
  ASSERT_EQ(users["users"].size(), 2u);
  EXPECT_EQ(users["users"][1]["username"], "nia2");
  EXPECT_EQ(users["users"][1]["active"], true);
  EXPECT_FALSE(received("listUsers").back().contains("payload"));
  EXPECT_EQ(ok("corvane_auth_get_user", at({{"userId", "nia2"}}))["user"]["firstName"], "Nia");

  // Export, then import of the very envelope with the same passphrase.
  const std::string passphrase(64, 'p');
  const ordered exported = ok("corvane_auth_export_users", at({{"passphrase", passphrase}}));
  ASSERT_TRUE(exported.contains("envelope"));
  EXPECT_EQ(exported["count"], 2);
  // Turned into a plain json because command arguments are one. This sorts the envelope's keys,
  // and the import still has to accept it.
  const json envelope = json(exported["envelope"]);
  EXPECT_EQ(ok("corvane_auth_import_users",
               at({{"passphrase", passphrase}, {"envelope", envelope}}))["imported"],
            2);
  EXPECT_EQ(last_payload("importUsers"),
            (json{{"passphrase", passphrase}, {"envelope", envelope}}));
  EXPECT_EQ(
      error("corvane_auth_import_users", at({{"passphrase", "other"}, {"envelope", nullptr}})),
      auth_error("BAD_REQUEST", "The passphrase does not open the envelope"));
  EXPECT_EQ(last_payload("importUsers")["envelope"], nullptr);

  ok("corvane_auth_hard_delete_user", at({{"username", "nia2"}}));
  EXPECT_EQ(last_payload("hardDeleteUser"), (json{{"user", "nia2"}}));
  // Just the admin is left, where the earlier delete had kept an account that could be
  // reactivated.
  EXPECT_EQ(ok("corvane_auth_list_users", at())["users"].size(), 1u);
}

TEST_F(AuthCommands, OwnPasswordAndPinChangesAreForTheUnitToDecide) {
  sign_in("tech", "tech-pw");
  // The current password is a json so that a test can pass null for one that was not given.
  const auto change = [&](json current, const std::string& next) {
    return at({{"currentPassword", std::move(current)}, {"newPassword", next}});
  };
  // Every change reaches the unit with what was given, and comes back with its answer.
  EXPECT_EQ(error("corvane_auth_change_password", change("wrong", "n1")),
            auth_error("INVALID_CREDENTIALS", "Current password is wrong"));
  EXPECT_EQ(error("corvane_auth_change_password", change(nullptr, "n1")),
            auth_error("BAD_REQUEST", "Current password required"));
  // A missing current password is left out of the request, not sent as null.
  EXPECT_EQ(last_payload("changePassword"), (json{{"newPassword", "n1"}}));
  ok("corvane_auth_change_password", change("tech-pw", "n1"));
  EXPECT_EQ(last_payload("changePassword"),
            (json{{"currentPassword", "tech-pw"}, {"newPassword", "n1"}}));
  // One request for each of the three calls: neither refusal was answered locally or sent a second
  // time.
  EXPECT_EQ(count("changePassword"), 3u);

  const auto pin = [&](json password, json current_pin) {
    return at({{"currentPassword", std::move(password)},
               {"currentPin", std::move(current_pin)},
               {"newPin", "123456"}});
  };
  EXPECT_EQ(error("corvane_auth_change_pin", pin(nullptr, "000000")),
            auth_error("INVALID_CREDENTIALS", "Current PIN is wrong"));
  EXPECT_EQ(error("corvane_auth_change_pin", pin(nullptr, nullptr)),
            auth_error("BAD_REQUEST", "Current password or PIN required"));
  EXPECT_EQ(last_payload("changePin"), (json{{"newPin", "123456"}}));
  // Either secret alone is enough. This call proves itself with n1, the password set above, and
  // the next with the PIN that this one has just set.
  ok("corvane_auth_change_pin", pin("n1", nullptr));
  EXPECT_EQ(last_payload("changePin"), (json{{"currentPassword", "n1"}, {"newPin", "123456"}}));
  ok("corvane_auth_change_pin", pin(nullptr, "123456"));
  EXPECT_EQ(count("changePin"), 4u);

  // The change that a sign-in demanded goes out without the current password.
  ok("corvane_auth_create_user", at({{"payload",
                                      {{"username", "nia"},
                                       {"role", "limited"},
                                       {"first_name", "N"},
                                       {"last_name", "D"},
                                       {"password", "temp"}}}}));
  ok("corvane_auth_prepare_reauthentication", at());
  // The account was created with a temporary password, so its first sign-in demands a change.
  EXPECT_EQ(sign_in("nia", "temp")["mustChangePassword"], true);
  ok("corvane_auth_change_password", change(nullptr, "mine"));
  EXPECT_EQ(last_payload("changePassword"), (json{{"newPassword", "mine"}}));
  EXPECT_EQ(count("changePassword"), 4u);

  // Long after the cached session expired, the change still goes out with its token and
  // no renewal is tried: the unit's refusal comes back as it is, and the session stays.
  const auto stale = auth_->peek_session(ip_);
  ASSERT_TRUE(stale);
  // Both sides now hold the session for expired: two hours have passed on the client's clock, and
  // the agent has been told to drop its sessions.
  clock_.advance(2h);
  agent_->command("expire-sessions");
  const std::size_t renewals = count("authenticateDevice");
  EXPECT_EQ(error("corvane_auth_change_password", change("mine", "n2")),
            auth_error("UNAUTHORIZED", "Invalid or expired session"));
  // The request carried the old token, so it went out under the cached session and not under a
  // renewed one.
  EXPECT_EQ(received("changePassword").back().value("sessionToken", ""), stale->session_token);
  EXPECT_EQ(count("authenticateDevice"), renewals);
  ASSERT_TRUE(auth_->peek_session(ip_));
  EXPECT_EQ(auth_->peek_session(ip_)->session_token, stale->session_token);
}

TEST_F(AuthCommands, UsbUnitSetUpBootstrapAndReset) {
  // The commands for the USB unit take no address: they reach the one that SetUp gave as
  // otg_device_ip, here this test's unit.
  EXPECT_EQ(ok("corvane_auth_otg_setup_state", json::object()).dump(),
            R"({"hasUsers":false,"isSoloStartupAdmin":false})");
  // Blanks around the user name and the names are trimmed, those in the password are kept, and the
  // empty PIN is not sent, as the payload checked below shows.
  const json admin = {{"username", "  boss "},
                      {"firstName", " Bo "},
                      {"lastName", "Ss"},
                      {"password", " pw "},
                      {"pin", ""}};
  EXPECT_EQ(ok("corvane_auth_otg_bootstrap_startup_admin", admin)["username"], "boss");
  EXPECT_EQ(
      last_payload("bootstrapUser"),
      (json{{"username", "boss"}, {"firstName", "Bo"}, {"lastName", "Ss"}, {"password", " pw "}}));
  // The one query is that of the set-up state above; the bootstrap did not ask again.
  EXPECT_EQ(count("hasUsers"), 1u);
  EXPECT_EQ(ok("corvane_auth_otg_setup_state", json::object())["hasUsers"], true);
  EXPECT_EQ(error("corvane_auth_otg_bootstrap_startup_admin", admin),
            auth_error("ALREADY_INITIALIZED", "The unit already has users"));
  EXPECT_EQ(ok("corvane_auth_resume", at()), nullptr) << "bootstrap opens no session";

  // The reset is for a lost password: it needs no sign-in. A refused change still ends
  // the reset's session on the unit.
  agent_->command("error changePassword BAD_REQUEST Password too short");
  EXPECT_EQ(error("corvane_auth_otg_construction_reset", {{"newPassword", "x"}}),
            auth_error("BAD_REQUEST", "Password too short"));
  // The change was refused, yet the session that the reset had opened was logged out. Each later
  // reset adds one more logout, making 2 and then 3.
  EXPECT_EQ(count("logout"), 1u);
  agent_->command("error-clear");
  EXPECT_EQ(ok("corvane_auth_otg_construction_reset", {{"newPassword", "lost-pw"}}).dump(),
            R"({"username":"boss"})");
  EXPECT_EQ(count("logout"), 2u);

  // A reset while signed in drops the cached session.
  EXPECT_EQ(sign_in("boss", "lost-pw")["roles"], (ordered{"startup_admin"}));
  EXPECT_EQ(ok("corvane_auth_otg_construction_reset", {{"newPassword", "new-pw"}}).dump(),
            R"({"username":"boss"})");
  EXPECT_EQ(last_payload("changePassword"), (json{{"newPassword", "new-pw"}}));
  EXPECT_EQ(count("logout"), 3u);
  EXPECT_EQ(ok("get_corvane_auth_role", {{"ipAddress", ip_}}), nullptr)
      << "reset drops the session";

  // Registered in this run, the USB unit renews silently; after sign-out it does not.
  EXPECT_EQ(ok("corvane_auth_resume", at())["username"], "boss");
  EXPECT_EQ(ok("corvane_auth_sign_out", at()), nullptr);
  EXPECT_EQ(ok("corvane_auth_resume", at()), nullptr);
  // The USB unit reads invalid once signed out, where the ordinary unit of the next test reads
  // recovering in the same state.
  EXPECT_EQ(ok("validate_corvane_auth_session", {{"ipAddress", ip_}}), "invalid");
  EXPECT_EQ(sign_in("boss", "new-pw")["status"], "ok");
}

TEST_F(AuthCommands, SessionCommandsFollowTheSavedSignIn) {
  const json check = {{"ipAddress", ip_}};
  EXPECT_EQ(ok("corvane_auth_available", at()), true);
  // An ordinary unit that nobody has signed in to yet reads recovering, not invalid.
  EXPECT_EQ(ok("validate_corvane_auth_session", check), "recovering");
  sign_in("tech", "tech-pw");
  EXPECT_EQ(ok("validate_corvane_auth_session", check), "valid");
  // Each refusal of getUser, the request behind the check, and the status it turns into. The wait
  // is taken from the unit's text, so 42 seconds gives rate_limited:42, and a text without a
  // number gives 60.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"RATE_LIMITED Too many requests. Retry in 42 seconds", "rate_limited:42"},
      {"RATE_LIMITED Too many requests", "rate_limited:60"},
      {"NOT_FOUND User not found", "invalid"},
      {"CREDENTIAL_CHANGED Password changed", "recovering"},
      {"INTERNAL Agent restarting", "unavailable"},
  };
  for (const auto& [refusal, status] : refusals) {
    agent_->command("error getUser " + refusal);
    EXPECT_EQ(ok("validate_corvane_auth_session", check), status) << refusal;
  }
  agent_->command("error-clear");

  EXPECT_EQ(ok("corvane_auth_prepare_reauthentication", at()), nullptr);
  EXPECT_EQ(ok("get_corvane_auth_role", check), nullptr);
  sign_in("tech", "tech-pw");
  // With a cached session the same user would have been answered without a second login, as the
  // first test shows.
  EXPECT_EQ(count("login"), 2u) << "no cached session to take a shortcut through";

  EXPECT_EQ(ok("corvane_auth_sign_out", at()), nullptr);
  // Signing out removes the saved sign-in as well as the session, so the list below cannot renew
  // and the resume finds nothing.
  EXPECT_FALSE(auth_->store().has(ip_));
  EXPECT_EQ(error("corvane_auth_list_users", at()),
            auth_error("SESSION_EXPIRED", "No active session. Please sign in again."));
  EXPECT_EQ(ok("corvane_auth_resume", at()), nullptr);
  EXPECT_EQ(ok("validate_corvane_auth_session", check), "recovering");

  enabled_ = false;
  EXPECT_EQ(ok("corvane_auth_available", at()), false);
  // Switched off, a resume still answers null, where a sign-in is refused with INTERNAL.
  EXPECT_EQ(ok("corvane_auth_resume", at()), nullptr);
}

}  // namespace
}  // namespace corvane::testing
