// The shared history rules and the value and text routines: day keys, the filter clause,
// sensitive keys and redaction, payload expansion, JSON reading and writing, date-time
// texts, identifiers and value texts.

#include <cstdlib>

#include <gtest/gtest.h>

#include "history/history_rules.hpp"
#include "history/history_text.hpp"
#include "history/history_values.hpp"

namespace corvane::history {
namespace {

using nlohmann::json;

// A key passes only as a real calendar date in the fixed ten-character form with underscores.
// 2024_02_29 passes because 2024 is a leap year, while 2023_02_29 and 2024_02_30 have the right
// shape and still fail. A one-digit month or a trailing space is refused, not repaired.
TEST(HistoryRules, DayKeys) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2024_03_05", true}, {"2024_02_29", true},  {"2024_02_30", false}, {"2023_02_29", false},
      {"2024_3_05", false}, {"2024-03-05", false}, {"2024_13_01", false}, {"2024_03_05 ", false},
      {"", false},          {"20x4_03_05", false}, {"2024_00_10", false},
  };
  for (const auto& [day, ok] : cases) {
    const auto checked = check_history_day(day);
    EXPECT_EQ(static_cast<bool>(checked), ok) << day;
    // The refusal is one fixed text and doesn't quote the day it refused.
    if (!ok) {
      EXPECT_EQ(checked.error(), "Invalid history day") << day;
    }
  }
  std::atomic<bool> cancel{false};
  // Despite its name, the call gives a true result while nothing is canceled and an error once the
  // flag is set. Asking twice shows that a check leaves the flag as it was.
  EXPECT_TRUE(import_canceled_error(cancel));
  EXPECT_TRUE(import_canceled_error(cancel));
  cancel = true;
  EXPECT_EQ(import_canceled_error(cancel).error(), "History import canceled or superseded");
  EXPECT_EQ(default_history_sort(), "time");
}

// The clause and its parameters must agree by position, since each ? takes the next parameter:
// name, user or client, levels, then days. Comparing both in full catches a reordering of one
// without the other.
TEST(HistoryRules, FilterTextsTravelOnlyAsBoundValues) {
  struct Case {
    records::HistoryFilter filter;
    std::string where;
    std::vector<std::string> params;
  };
  // In the first filled row, "Critical,,Warning" drops its empty part and gives two placeholders,
  // and a start day without an end day serves as both bounds. An end day alone binds nothing and
  // only asks for a non-empty day. Spaces count: "  " is still a search text and " Critical" keeps
  // its blank. Name, user and client texts are lowercased, but levels keep their case.
  const std::vector<Case> cases = {
      {{}, "1", {}},
      {{"Pump", "Critical,,Warning", "", "10.0", "2024_03_01", std::nullopt},
       "1 AND instr(search_name,?)>0 AND instr(client_fold,?)>0 AND level IN (?,?) AND "
       "filter_day>=? AND filter_day<=?",
       {"pump", "10.0", "Critical", "Warning", "2024_03_01", "2024_03_01"}},
      {{"", ",,,", "", "", std::nullopt, std::nullopt}, "1", {}},
      {{"", " Critical", "", "", std::nullopt, std::nullopt}, "1 AND level IN (?)", {" Critical"}},
      {{"", "", "", "", std::nullopt, "2024_03_09"}, "1 AND filter_day!=''", {}},
      {{"  ", "", "ÄNNE", "", "2024_03_01", "2024_03_09"},
       "1 AND instr(search_name,?)>0 AND instr(user_fold,?)>0 AND filter_day>=? AND "
       "filter_day<=?",
       {"  ", "änne", "2024_03_01", "2024_03_09"}},
      // Quotes and SQL in a filter stay values.
      {{"x') OR 1=1 --", "a'b", "", "", std::nullopt, std::nullopt},
       "1 AND instr(search_name,?)>0 AND level IN (?)",
       {"x') or 1=1 --", "a'b"}},
  };
  for (const auto& c : cases) {
    const auto sql = history_filter_sql(c.filter);
    EXPECT_EQ(sql.where_sql, c.where);
    EXPECT_EQ(sql.params, c.params) << c.where;
  }
}

TEST(HistoryRules, SensitiveKeys) {
  // Words such as "password" or "encrypted" count inside a longer key, but "iv" counts only when
  // it stands apart: "aes_iv" and "Init IV" match, "aesiv" and "ivy" don't. Case is ignored for
  // ASCII letters, so "ÏV" is not taken for "iv".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"accessToken", true}, {"AES_KEY_SECRET", true}, {"userPassword", true},
      {"iv", true},          {"aes_iv", true},         {"Init IV", true},
      {"IV", true},          {"encryptedBlob", true},  {"Credentials", true},
      {"ivy", false},        {"aesiv", false},         {"privilege", false},
      {"ivory", false},      {"dividend", false},      {"fanSpeed", false},
      {"ÏV", false},         {"é_iv", true},           {"", false},
  };
  for (const auto& [key, sensitive] : cases)
    EXPECT_EQ(is_sensitive_history_key(key), sensitive) << key;
}

TEST(HistoryRules, RedactionKeepsSecretsOutOfWhatIsShown) {
  // Text that parses is written out again, so its keys come back sorted. Broken text keeps its
  // order and spacing except at the blanked value, where the number 12345 becomes a quoted
  // "[redacted]" and the space after its colon goes. "newPin" stays readable, while "pinToken" is
  // blanked for its "token".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a":1})", R"({"a":1})"},
      {R"({"user":"ann","password":"hunter2"})", R"({"password":"[redacted]","user":"ann"})"},
      {R"({"changes":[{"payload":{"newPin":1,"pinToken":"t","aes_iv":"00"}}]})",
       R"({"changes":[{"payload":{"aes_iv":"[redacted]","newPin":1,"pinToken":"[redacted]"}}]})"},
      // A payload held as JSON text is redacted inside that text.
      {R"({"payload":"{\"secret\":\"s\",\"x\":2}"})",
       R"({"payload":"{\"secret\":\"[redacted]\",\"x\":2}"})"},
      // A line that is no JSON still has the values of quoted sensitive keys blanked.
      {R"({"user":"ann","password":"hunter2", broken)",
       R"({"user":"ann","password":"[redacted]", broken)"},
      {R"(["token": 12345, "b": 1)", R"(["token":"[redacted]", "b": 1)"},
      // An escaped quote or backslash inside the secret is one character of it.
      {R"({"secret":"a\"b\\", "user":"ann", broken)",
       R"({"secret":"[redacted]", "user":"ann", broken)"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(redact_record_text(text), shown) << text;
}

TEST(HistoryRules, EmbeddedJsonAndStrictReading) {
  // Here json(text) builds a JSON string holding that text and doesn't parse it. Expansion turns
  // the string into the value it spells, or returns it unchanged when it can't be read, as with
  // "[1,2".
  EXPECT_EQ(expand_embedded_json(json(R"({"a":1})")), json({{"a", 1}}));
  EXPECT_EQ(expand_embedded_json(json("[1,2")), json("[1,2"));
  EXPECT_EQ(expand_embedded_json(json("42")), json(42));
  EXPECT_EQ(expand_embedded_json(json({"{}"})), json({"{}"}));  // strings inside stay

  // Blanks around the value are accepted, but anything else after it is refused. Nesting may go
  // 128 deep; level 129 fails even though its brackets balance.
  EXPECT_TRUE(parse_one_json_value(" {\"a\":1} \n"));
  EXPECT_FALSE(parse_one_json_value("{\"a\":1} x"));
  EXPECT_FALSE(parse_one_json_value("[1,2]]"));
  EXPECT_FALSE(parse_one_json_value(""));
  EXPECT_TRUE(parse_one_json_value(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(parse_one_json_value(std::string(129, '[') + std::string(129, ']')));
  EXPECT_FALSE(parse_one_json_value(std::string(100000, '[')));

  // Compact, keys in byte order, the last of a repeated key, numbers in shortest form.
  EXPECT_EQ(compact_json(*parse_one_json_value(
                R"({"b": 1, "a": [1.0, 2.5, -0, 1e2], "é": "x\u0001\n", "B": true, "b": 2})")),
            "{\"B\":true,\"a\":[1.0,2.5,0,100.0],\"b\":2,\"é\":\"x\\u0001\\n\"}");
}

TEST(HistoryValues, DateTimeTexts) {
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  struct Case {
    std::string text;
    std::optional<std::string> read;  // "%Y-%m-%d %H:%M:%S" of the result
  };
  // Only an ISO date with a time is read, even after other words. The fraction and a trailing "
  // UTC" are ignored, and second 61 falls back to 00. A closing Z does convert: New York is four
  // hours behind UTC on that day, so 12:30Z reads as 08:30.
  const std::vector<Case> cases = {
      {"2025-03-15 08:30:00", "2025-03-15 08:30:00"},
      {"  2025-03-15T08:30:00 ", "2025-03-15 08:30:00"},
      {"Raised 2025-03-15 08:30", "2025-03-15 08:30:00"},
      {"2025-03-15 08:30:00.250 UTC", "2025-03-15 08:30:00"},
      {"2025-03-15 08:30:61", "2025-03-15 08:30:00"},
      {"2025-03-15T12:30:00Z", "2025-03-15 08:30:00"},  // that instant in New York
      {"15/03/2025 08:30", std::nullopt},
      {"2025-03-15", std::nullopt},
      {"", std::nullopt},
      {"2025-02-30 08:30:00", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = parse_history_datetime(c.text);
    EXPECT_EQ(read.has_value(), c.read.has_value()) << c.text;
    // EXPECT_EQ doesn't stop the test, so both values are checked again before they are
    // dereferenced.
    if (read && c.read) {
      EXPECT_EQ(format_date_time(*read), *c.read) << c.text;
    }
  }
  // Milliseconds are the wall-clock time counted as UTC, whatever the zone.
  EXPECT_EQ(history_ms_or_zero("2025-03-15 08:30:00"), 1742027400000);
  // Unreadable text gives 0, which can't be told from the epoch itself.
  EXPECT_EQ(history_ms_or_zero("nothing"), 0);
  EXPECT_EQ(history_day_text("2025-03-15 08:30"), "2025-03-15");
  EXPECT_EQ(history_day_text(""), "");

  using Csv = std::pair<std::string, std::string>;
  // The pair is time first, then date; the flag selects the 24-hour clock. Hour 0 shows as 12 AM.
  EXPECT_EQ(format_history_csv_time("2025-03-15 14:05:00", false), Csv("02:05 PM", "03/15/2025"));
  EXPECT_EQ(format_history_csv_time("2025-03-15 14:05:00", true), Csv("14:05", "03/15/2025"));
  EXPECT_EQ(format_history_csv_time("2025-03-15 00:05:00", false), Csv("12:05 AM", "03/15/2025"));
  EXPECT_EQ(format_history_csv_time("", false), Csv("", ""));
  // Text that can't be read is kept as it is in the time column, with an empty date.
  EXPECT_EQ(format_history_csv_time("yesterday", true), Csv("yesterday", ""));
  ::unsetenv("TZ");
  ::tzset();
}

TEST(HistoryValues, IdentitiesMembersAndTexts) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(json_str_member(json({{"a", "x"}}), "a"), "x");
  // A member of another type, or a value that is no object, gives nothing instead of throwing.
  EXPECT_EQ(json_str_member(json({{"a", 1}}), "a"), std::nullopt);
  EXPECT_EQ(json_str_member(json("a"), "a"), std::nullopt);

  // A capital starts a new word only after a lowercase letter or digit, so "HVACMode" stays whole.
  // Runs of separators become one space. Only ASCII letters are raised, which leaves "ü" alone and
  // capitalizes the "b" after it.
  const std::vector<std::pair<std::string, std::string>> words = {
      {"setpointTemp", "Setpoint Temp"},
      {"zone2Temp", "Zone2 Temp"},
      {"fan-speed__low", "Fan Speed Low"},
      {"HVACMode", "HVACMode"},
      {"_", ""},
      {"über", "üBer"},
      {"resetPin", "Reset Pin"},
      {"coolSetpoint", "Cool Setpoint"},
  };
  for (const auto& [identifier, text] : words) EXPECT_EQ(humanize_identifier(identifier), text);

  // A string is first read as JSON, so " 42 " loses its blanks and "[1,2]" counts as an array.
  // Arrays, objects and null have no short text and show as "Updated".
  EXPECT_EQ(history_value_text(json(" 42 ")), "42");
  EXPECT_EQ(history_value_text(json("  [1,2]")), "Updated");
  EXPECT_EQ(history_value_text(json(0)), "0");
  EXPECT_EQ(history_value_text(json::object()), "Updated");
  EXPECT_EQ(history_value_text(json(true)), "On");
  EXPECT_EQ(history_value_text(json(nullptr)), "Updated");

  records::HistoryLoadState state;
  state.device_id = "d";
  state.kind = "alarm";
  state.source = "mqtt";
  // The exact text is compared, so key order counts too: it follows a fixed sequence, not the
  // sorted order of compact_json. Unset optional fields are written as null, not left out.
  EXPECT_EQ(history_load_state_event_json(state),
            R"({"deviceId":"d","kind":"alarm","requestId":"","generation":null,"loading":false,)"
            R"("stale":false,"incomplete":false,"completedDays":0,"totalDays":0,)"
            R"("physicalRows":0,"logicalRows":0,"error":null,"source":"mqtt"})");
}

}  // namespace
}  // namespace corvane::history
