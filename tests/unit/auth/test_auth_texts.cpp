// Error texts, reply readers, retry hints and guards: the pure parts of the client.
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/agent_replies.hpp"
#include "auth/auth_client.hpp"
#include "auth/auth_errors.hpp"
#include "auth/mqtt_options.hpp"

namespace corvane::auth {
namespace {

TEST(MqttOptionsFromSettings, NeedTheWholeLoginBeforeAnyFileIsRead) {
  const std::string required =
      "MQTT broker credentials required! Set MQTT_USERNAME and MQTT_PASSWORD in .env file.";
  const struct {
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string error;
  } cases[] = {
      {std::nullopt, "pw", required},
      {"console", std::nullopt, required},
      {"console", "", required},
      {"", "pw", required},
      {"console", "pw", "MQTT_CA_FILE not set in .env (files mode)"},
  };
  for (const auto& c : cases) {
    platform::ConnectionSettings settings;
    settings.broker_username = c.user;
    settings.broker_password = c.password;
    auto options = options_from_settings(settings)("client", "127.0.0.1", 8883);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), c.error);
  }
}

TEST(ReplyStatus, ErrorRepliesBecomeUnitErrorsWithDefaults) {
  struct Case {
    const char* reply;
    bool error;
    const char* code;
    const char* message;
  } cases[] = {
      {R"({"status":"error"})", true, "ERROR", "Authentication error"},
      {R"({"status":"error","code":"","message":""})", true, "", ""},
      {R"({"status":"error","code":7,"message":"m"})", true, "ERROR", "m"},
      {R"({"status":"error","code":"RATE_LIMITED","message":"x"})", true, "RATE_LIMITED", "x"},
      {R"({"status":"Error","code":"X"})", false, "", ""},
      {R"({"status":"ok","code":"X"})", false, "", ""},
  };
  for (const auto& c : cases) {
    auto out = check_reply_status(Json::parse(c.reply));
    ASSERT_EQ(!out, c.error) << c.reply;
    if (c.error) {
      EXPECT_EQ(out.error().unit_error()->code, c.code) << c.reply;
      EXPECT_EQ(out.error().unit_error()->message, c.message) << c.reply;
    } else {
      EXPECT_EQ(*out, Json::parse(c.reply));
    }
  }
  auto transport = to_auth_error(RpcError::transport("auth request timed out"));
  EXPECT_EQ(transport, (AuthError{"TRANSPORT", "auth request timed out"}));
}

TEST(RetryHint, ReadsTheWordAfterRetryInAndClampsToAnHour) {
  struct Case {
    const char* message;
    std::uint64_t fallback;
    std::uint64_t want;
  } cases[] = {
      {"Too many attempts. Retry in 30 seconds", 60, 30},
      {"Retry in 0 seconds", 60, 1},
      {"Retry in +7", 60, 7},
      {"Retry in -5 seconds", 60, 60},
      {"Retry in soon", 60, 60},
      {"retry in 30", 60, 60},
      {"no hint", 0, 1},
      {"Retry in 12s", 60, 60},
      {"Retry in 86400 seconds", 60, 3600},
      {"Retry in 99999999999999999999999 seconds", 60, 3600},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retry_in_seconds(c.message, c.fallback), c.want) << c.message;
}

TEST(SessionReplyReader, ChecksTokenAndLifetime) {
  const std::string token(64, 'A');
  auto with = [&](const std::string& extra) {
    return Json::parse(R"({"sessionToken":")" + token + R"(")" + extra + "}");
  };
  for (const char* bad :
       {R"(,"expiresInSec":0)", R"(,"expiresInSec":-5)", R"(,"expiresInSec":60.0)",
        R"(,"expiresInSec":"60")", R"(,"expiresInSec":18446744073709551615)"}) {
    auto r = parse_session_reply(with(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(to_auth_error(r.error()).message, k_invalid_session_lifetime);
  }
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    auto r = parse_session_reply(Json{{"sessionToken", bad}, {"expiresInSec", 60}});
    ASSERT_FALSE(r);
    EXPECT_EQ(to_auth_error(r.error()).message, k_invalid_session_token);
  }
  auto ok = parse_session_reply(with(
      R"(,"expiresInSec":1,"roles":["admin",3,null],"mustChangePassword":null,"must_change_password":true)"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->roles, std::vector<std::string>{"admin"});
  EXPECT_FALSE(ok->must_change_password);
  EXPECT_FALSE(ok->device_token);
  auto snake = parse_session_reply(with(R"(,"expiresInSec":1,"must_change_password":true)"));
  EXPECT_TRUE(snake->must_change_password);
  auto otrc = parse_otrc_session_reply(
      with(R"(,"expiresInSec":1,"otrcBypassed":false,"resetComplete":true)"));
  EXPECT_TRUE(otrc->must_change_password);
}

TEST(GetUserReader, NamesNumericRolesAndPrefersTheUserMember) {
  auto r = parse_get_user_reply(Json::parse(R"({"user":{"id":"ann","roles":[0,5,9,"x"]}})"));
  EXPECT_EQ(r.username, "ann");
  EXPECT_EQ(r.roles, (std::vector<std::string>{"factory_admin", "default", "x"}));
  auto not_object = parse_get_user_reply(Json::parse(R"({"user":1,"username":"bob","role":2})"));
  EXPECT_FALSE(not_object.username);
  EXPECT_TRUE(not_object.roles.empty());
  EXPECT_EQ(parse_get_user_reply(Json::parse(R"({"role":3})")).roles,
            std::vector<std::string>{"technician"});
}

TEST(Capabilities, ReadsProviderAndFlags) {
  EXPECT_FALSE(parse_capabilities("not json"));
  auto caps = parse_capabilities(R"({"provider":"corvane-auth","hasUsers":true})");
  EXPECT_TRUE(caps->provider_matches);
  EXPECT_EQ(caps->has_users, true);
  EXPECT_FALSE(caps->is_solo_startup_admin);
  EXPECT_FALSE(parse_capabilities(R"({"provider":"CORVANE-AUTH","hasUsers":"yes"})")->has_users);
  EXPECT_FALSE(parse_capabilities(R"([1])")->provider_matches);
}

TEST(Guards, SessionRejectionAndAgentSwitch) {
  EXPECT_TRUE(is_session_rejected("UNAUTHORIZED", "Invalid or expired session"));
  EXPECT_FALSE(is_session_rejected("UNAUTHORIZED", "invalid or expired session"));
  EXPECT_FALSE(is_session_rejected("UNAUTHORIZED", "Unknown device"));
  EXPECT_TRUE(is_session_rejected("SESSION_EXPIRED", ""));
  struct Case {
    const char* value;
    bool enabled;
  } cases[] = {{"", true},    {"   ", true}, {" off ", false},   {"FaLsE", false},
               {"No", false}, {"0 ", false}, {"disabled", true}, {"00", true},
               {"f", true},   {"yes", true}};
  for (const auto& c : cases) {
    ::setenv("CORVANE_AUTH_ENABLED", c.value, 1);
    EXPECT_EQ(corvane_auth_enabled_from_env(), c.enabled) << '"' << c.value << '"';
  }
  ::unsetenv("CORVANE_AUTH_ENABLED");
  EXPECT_TRUE(corvane_auth_enabled_from_env());
  EXPECT_TRUE(eq_ignore_ascii_case("Admin ", "admin"));
  EXPECT_FALSE(eq_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));
}

}  // namespace
}  // namespace corvane::auth
