// Error texts, reply readers, retry hints, roles and guards: the pure parts of the client.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <limits>

#include "auth/agent_replies.hpp"
#include "auth/auth_client.hpp"
#include "auth/auth_errors.hpp"
#include "core/manual_clock.hpp"

namespace corvane::auth {
namespace {

// The defaults cover a code or message that is absent or not a string: code 7 becomes "ERROR"
// while its message "m" is kept. An empty string counts as given and stays empty. The status is
// compared case-sensitively, so "Error" passes as a normal reply even though it carries a code.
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
    // This has to be an ASSERT, because the branches below read error() or the value, and each
    // exists only on its own outcome. A reply that passes comes back unchanged.
    ASSERT_EQ(!out, c.error) << c.reply;
    if (c.error) {
      EXPECT_EQ(out.error().unit_error()->code, c.code) << c.reply;
      EXPECT_EQ(out.error().unit_error()->message, c.message) << c.reply;
    } else {
      EXPECT_EQ(*out, Json::parse(c.reply));
    }
  }
  // A transport failure has no code from the unit, so it gets the fixed code "TRANSPORT" and keeps
  // its text as the message.
  auto transport = to_auth_error(RpcError::transport("auth request timed out"));
  EXPECT_EQ(transport, (AuthError{"TRANSPORT", "auth request timed out"}));
}

// The whole word after the case-sensitive "Retry in " must be a number, so "12s" and "-5" give the
// fallback, while "+7" is read as 7. The clamp to 1..3600 also covers the fallback: "no hint" with
// fallback 0 gives 1. A number too large for 64 bits gives 3600, not the fallback of 60.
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
  // Splices raw JSON text after the token, so that literals such as 60.0 or 18446744073709551615
  // reach the parser exactly as written. The extra text must begin with a comma.
  auto with = [&](const std::string& extra) {
    return Json::parse(R"({"sessionToken":")" + token + R"(")" + extra + "}");
  };
  // A lifetime must be a positive integer that fits a signed 64-bit value. 60.0 is refused
  // although it is whole, and 18446744073709551615 is 2^64 - 1, which would turn into -1 if it
  // were simply cast.
  for (const char* bad :
       {R"(,"expiresInSec":0)", R"(,"expiresInSec":-5)", R"(,"expiresInSec":60.0)",
        R"(,"expiresInSec":"60")", R"(,"expiresInSec":18446744073709551615)"}) {
    auto r = parse_session_reply(with(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(to_auth_error(r.error()).message, k_invalid_session_lifetime);
  }
  // The characters on either side of each run of hex digits make no token.
  for (std::string bad :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
        std::string(63, 'a') + "/", std::string(63, 'a') + ":", std::string(63, 'a') + "@",
        std::string(63, 'a') + "G", std::string(63, 'a') + "`"}) {
    auto r = parse_session_reply(Json{{"sessionToken", bad}, {"expiresInSec", 60}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(to_auth_error(r.error()).message, k_invalid_session_token);
  }
  // Holds all 22 accepted characters (ten digits, six lower-case and six upper-case letters): two
  // full runs make 44 and the last 20 fill it up to 64. Upper and lower case may be mixed in one
  // token.
  const std::string every_digit =
      "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdefABCD";
  ASSERT_EQ(every_digit.size(), 64u);
  EXPECT_TRUE(parse_session_reply(Json{{"sessionToken", every_digit}, {"expiresInSec", 60}}));
  // The largest signed 64-bit value is still accepted and comes through exactly; code that adds it
  // to a time must therefore cope with overflow.
  auto longest = parse_session_reply(with(R"(,"expiresInSec":9223372036854775807)"));
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->expires_in_sec, std::numeric_limits<std::int64_t>::max());
  // Role entries that are not strings are dropped without failing the reply. The camelCase member
  // wins as soon as it is present: its null reads as false and the snake_case true is not
  // consulted.
  auto ok = parse_session_reply(with(
      R"(,"expiresInSec":1,"roles":["admin",3,null],"mustChangePassword":null,"must_change_password":true)"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->roles, std::vector<std::string>{"admin"});
  EXPECT_FALSE(ok->must_change_password);
  EXPECT_FALSE(ok->device_token);
  // Without the camelCase member, the snake_case spelling is used.
  auto snake = parse_session_reply(with(R"(,"expiresInSec":1,"must_change_password":true)"));
  EXPECT_TRUE(snake->must_change_password);
  // This reader reports a required password change although the reply has neither spelling of that
  // member; it works it out from the reset members instead.
  auto otrc = parse_otrc_session_reply(
      with(R"(,"expiresInSec":1,"otrcBypassed":false,"resetComplete":true)"));
  EXPECT_TRUE(otrc->must_change_password);
}

// Numbers in the role list are turned into names: 0 gives "factory_admin" and 5 gives "default". 9
// has no name and is dropped, while the string "x" passes through unchecked.
TEST(GetUserReader, NamesNumericRolesAndPrefersTheUserMember) {
  auto r = parse_get_user_reply(Json::parse(R"({"user":{"id":"ann","roles":[0,5,9,"x"]}})"));
  EXPECT_EQ(r.username, "ann");
  EXPECT_EQ(r.roles, (std::vector<std::string>{"factory_admin", "default", "x"}));
  // Once a "user" member is present the outer members are ignored, even if it is not an object.
  // Here neither "bob" nor role 2 is picked up, and the result is empty rather than an error.
  auto not_object = parse_get_user_reply(Json::parse(R"({"user":1,"username":"bob","role":2})"));
  EXPECT_FALSE(not_object.username);
  EXPECT_TRUE(not_object.roles.empty());
  // With no "user" member the top level is read, and a single "role" serves as a list of one.
  EXPECT_EQ(parse_get_user_reply(Json::parse(R"({"role":3})")).roles,
            std::vector<std::string>{"technician"});
}

TEST(Capabilities, ReadsProviderAndFlags) {
  // Text that is not JSON gives no result at all, whereas valid JSON of the wrong shape, such as
  // the array below, gives a result whose provider does not match.
  EXPECT_FALSE(parse_capabilities("not json"));
  auto caps = parse_capabilities(R"({"provider":"corvane-auth","hasUsers":true})");
  EXPECT_TRUE(caps->provider_matches);
  EXPECT_EQ(caps->has_users, true);
  EXPECT_FALSE(caps->is_solo_startup_admin);
  // Only a JSON boolean counts for hasUsers; the string "yes" is not taken as true.
  EXPECT_FALSE(parse_capabilities(R"({"provider":"CORVANE-AUTH","hasUsers":"yes"})")->has_users);
  EXPECT_FALSE(parse_capabilities(R"([1])")->provider_matches);
}

TEST(Guards, SessionRejectionAndAgentSwitch) {
  // The code UNAUTHORIZED alone does not mean the session is gone, since it also comes with other
  // texts such as "Unknown device". The exact, case-sensitive message decides. SESSION_EXPIRED
  // needs no message.
  EXPECT_TRUE(is_session_rejected("UNAUTHORIZED", "Invalid or expired session"));
  EXPECT_FALSE(is_session_rejected("UNAUTHORIZED", "invalid or expired session"));
  EXPECT_FALSE(is_session_rejected("UNAUTHORIZED", "Unknown device"));
  EXPECT_TRUE(is_session_rejected("SESSION_EXPIRED", ""));
  // Only "off", "false", "no" and "0" switch the agent off, after trimming and ignoring case.
  // Everything else leaves it on, including an empty value, "disabled", "00" and "f", so a
  // mistyped value does not disable it.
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
  // An absent variable means enabled. The variable belongs to the whole process, so clearing it
  // also keeps the last case from reaching later tests.
  EXPECT_TRUE(corvane_auth_enabled_from_env());
  EXPECT_TRUE(eq_ignore_ascii_case("Admin ", "admin"));
  // The bytes are the UTF-8 forms of an upper-case and a lower-case accented E. They stay
  // different because only ASCII letters are folded, while the line above shows that outer spaces
  // are ignored.
  EXPECT_FALSE(eq_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));
}

TEST(TransferTexts, HttpStatusesOfTheTrendServer) {
  // 499 and 600 sit just outside the 5xx range that shares one text, so both show the bare number.
  // So does any status without an explanation, even an impossible one such as 7.
  struct Case {
    std::uint16_t status;
    const char* text;
  } cases[] = {
      {401, "HTTP 401 (the unit rejected this sign-in; re-sign in to the device)"},
      {403, "HTTP 403 (this account is not allowed to read this data)"},
      {404, "HTTP 404 (not available on this unit)"},
      {408, "HTTP 408 (the unit took too long to prepare the data)"},
      {429, "HTTP 429 (the unit is busy with another export)"},
      {500, "HTTP 500 (the unit could not process the request)"},
      {599, "HTTP 599 (the unit could not process the request)"},
      {499, "HTTP 499"},
      {600, "HTTP 600"},
      {200, "HTTP 200"},
      {7, "HTTP 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_status_message(c.status), c.text) << c.status;
}

TEST(TransferTexts, BackoffIsLongerWhileTheUnitIsBusy) {
  using std::chrono::milliseconds;
  // Division rounds down, so this is the last attempt whose product fits. With a 64-bit count it
  // is 4611686018427387, and times 2000 that gives 9223372036854774000; one more attempt would
  // overflow and must give the maximum instead.
  constexpr std::int64_t most_busy = milliseconds::max().count() / 2000;
  constexpr std::int64_t most_plain = milliseconds::max().count() / 250;
  // The delay is the attempt number times 2000 ms when the error contains "HTTP 429" anywhere,
  // otherwise times 250 ms. The search is case-sensitive: attempt 3 with "http 429" waits 3 * 250
  // = 750 ms. Since the text is what decides, rewording the 429 message would shorten the waits.
  struct Case {
    std::uint64_t attempt;
    std::string error;
    milliseconds delay;
  } cases[] = {
      {2, "download chunk: " + http_status_message(429), milliseconds(4000)},
      {1, http_status_message(429), milliseconds(2000)},
      {0, http_status_message(429), milliseconds(0)},
      {1, http_status_message(500), milliseconds(250)},
      {3, "http 429", milliseconds(750)},
      {0, "timeout", milliseconds(0)},
      {std::numeric_limits<std::uint64_t>::max(), "HTTP 429", milliseconds::max()},
      // The last attempts whose delay still fits, and the first that no longer does.
      {most_busy, "HTTP 429", milliseconds(most_busy * 2000)},
      {most_busy + 1, "HTTP 429", milliseconds::max()},
      {most_plain, "timeout", milliseconds(most_plain * 250)},
      {most_plain + 1, "timeout", milliseconds::max()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retry_backoff_delay(c.attempt, c.error), c.delay) << c.attempt << " " << c.error;
}

// Causes are joined outermost first until a null cause ends the chain. Equal neighbouring texts
// are not merged, so every level stays visible.
TEST(TransferTexts, ErrorChainsJoinEveryCause) {
  EXPECT_EQ(format_error_chain({"export failed", nullptr}), "export failed");
  auto root = std::make_shared<const ChainedError>(ChainedError{"connection refused", nullptr});
  auto middle = std::make_shared<const ChainedError>(ChainedError{"connection refused", root});
  EXPECT_EQ(format_error_chain({"download chunk 3", middle}),
            "download chunk 3: connection refused: connection refused");
}

TEST(Roles, RankTheMostPrivilegedName) {
  using Roles = std::vector<std::string>;
  // A lower rank means more privilege, and the lowest rank in the list wins: "Technician" with
  // "FACTORY ADMIN" gives 0. Names are trimmed and case is ignored, but only certain spellings
  // match, so "startup admin" falls to 5, as do unknown names and an empty list. The last literal
  // is split because a hex escape would otherwise swallow the "ad" of "admin".
  struct Case {
    Roles roles;
    RoleRank rank;
  } cases[] = {
      {{" Admin\t"}, 2},
      {{"Technician", "FACTORY ADMIN"}, 0},
      {{"factory_admin"}, 0},
      {{"factory-admin"}, 5},
      {{"start-up admin"}, 1},
      {{"Start Up Admin"}, 1},
      {{"STARTUP_ADMIN"}, 1},
      {{"startup admin"}, 5},
      {{"viewer", "limited"}, 4},
      {{"technician"}, 3},
      {{"default"}, 5},
      {{}, 5},
      {{""}, 5},
      {{"\xC2\xA0"
        "admin"
        "\xE2\x80\x83"},
       2},  // no-break space, em space
  };
  for (const auto& c : cases)
    EXPECT_EQ(role_rank(c.roles), c.rank) << ::testing::PrintToString(c.roles);
  EXPECT_EQ(role_name(3), "technician");
  EXPECT_EQ(role_name(0), "factory_admin");
  // Numbers outside the known roles give no name, so an unexpected number from a unit cannot pass
  // for a role.
  EXPECT_FALSE(role_name(6));
  EXPECT_FALSE(role_name(-1));
}

TEST(Roles, SessionRoleNeedsAValidSession) {
  boost::asio::io_context io;
  ManualClock clock;
  AuthClientSettings settings;
  settings.executor = io.get_executor();
  settings.clock = &clock;
  // The client holds a plain pointer to the clock, so the clock is declared first and is destroyed
  // after it. The io_context is never run, because these calls finish without it.
  AuthClient client(std::move(settings));
  const std::string ip = "127.0.0.1";
  EXPECT_FALSE(client.session_role(ip));

  SessionReply reply;
  reply.session_token = std::string(64, 'a');
  reply.roles = {"technician", "Admin"};
  reply.expires_in_sec = 50;
  ASSERT_TRUE(client.store_auth_session(ip, reply));
  // "technician" ranks 3 and "Admin" 2, so the session reports 2. The 50 s lifetime starts at the
  // store call above, and a session needs more than 30 s left to count as valid.
  EXPECT_EQ(client.session_role(ip), RoleRank{2});
  clock.advance(std::chrono::seconds(19));  // 31 s left: still valid
  EXPECT_EQ(client.session_role(ip), RoleRank{2});
  clock.advance(std::chrono::seconds(1));  // 30 s left: no longer valid
  EXPECT_FALSE(client.session_role(ip));
  // Peeking ignores the 30 s margin and still finds the stored session, so it must not be used to
  // decide whether the session is valid.
  EXPECT_TRUE(client.peek_session(ip));

  // A lifetime too long to add to the time stays valid instead of wrapping into the past.
  reply.expires_in_sec = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(client.store_auth_session("127.0.0.2", reply));
  EXPECT_EQ(client.session_role("127.0.0.2"), RoleRank{2});
}

TEST(FirstUser, BootstrapFieldsAreTrimmedAndChecked) {
  // The names are trimmed but the password is sent as typed, so two spaces are a valid password.
  // An empty PIN counts as none: comparing the whole object proves that no "pin" member was added.
  auto ok = bootstrap_user_fields(" ann ", "\tAnn", "Lee ", "  ", std::string());
  ASSERT_TRUE(ok);
  EXPECT_EQ(
      *ok,
      (Json{{"username", "ann"}, {"firstName", "Ann"}, {"lastName", "Lee"}, {"password", "  "}}));
  // The PIN stays a string, because as a number "0420" would lose its leading zero.
  auto with_pin = bootstrap_user_fields("ann", "Ann", "Lee", "pw", std::string("0420"));
  ASSERT_TRUE(with_pin);
  EXPECT_EQ((*with_pin)["pin"], "0420");
  EXPECT_FALSE(bootstrap_user_fields("ann", "Ann", "Lee", "pw", std::nullopt)->contains("pin"));

  // One text covers each missing field. An em space alone counts as blank, so trimming is not
  // limited to ASCII.
  const AuthError refused{"BAD_REQUEST", "Enter a first name, last name, username, and password"};
  struct Case {
    const char* username;
    const char* first;
    const char* last;
    const char* password;
  } cases[] = {
      {"   ", "Ann", "Lee", "pw"},
      {"ann", "", "Lee", "pw"},
      {"ann", "Ann", "\xE2\x80\x83", "pw"},
      {"ann", "Ann", "Lee", ""},
  };
  for (const auto& c : cases) {
    auto out = bootstrap_user_fields(c.username, c.first, c.last, c.password, std::string("1"));
    ASSERT_FALSE(out) << c.username << "/" << c.first << "/" << c.last << "/" << c.password;
    EXPECT_EQ(out.error(), refused);
  }
}

TEST(Guards, DeviceCredentials) {
  using records::AuthMode;
  using Text = std::optional<std::string>;
  // In legacy mode, or with no mode recorded, a username that is not blank and a non-empty
  // password are needed, and a stored token does not help. A password of one space is enough,
  // since it is not trimmed. In corvane_auth mode a stored token suffices even without a username.
  struct Case {
    std::optional<AuthMode> mode;
    bool token_stored;
    Text username;
    Text password;
    bool usable;
  } cases[] = {
      {AuthMode::legacy, false, "tech", "pw", true},
      {std::nullopt, false, "tech", " ", true},
      {AuthMode::legacy, true, "   ", "pw", false},
      {AuthMode::corvane_auth, true, "tech", std::nullopt, true},
      {AuthMode::corvane_auth, false, "tech", std::nullopt, false},
      {AuthMode::corvane_auth, true, std::nullopt, std::nullopt, true},
      {AuthMode::corvane_auth, false, "tech", "", false},
      {std::nullopt, true, std::nullopt, std::nullopt, false},
      {AuthMode::legacy, true, "tech", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_has_credentials(c.mode, c.token_stored, c.username, c.password), c.usable)
        << c.username.value_or("<none>") << "/" << c.password.value_or("<none>") << " token "
        << c.token_stored;
  }
}

}  // namespace
}  // namespace corvane::auth
