/*
 * Checks which window labels may call which shell commands. A table runs command and label pairs
 * through check_shell_call and compares the refusal text, then the label globs and the test for
 * shell command names are checked directly.
 */
#include <gtest/gtest.h>

#include "platform/shell/shell_permissions.hpp"

namespace corvane::platform {
namespace {

TEST(ShellPermissions, GrantsFollowTheWindowLabel) {
  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  };
  // A popup label needs a known kind after the prefix, so "unknown-1" and the bare prefix are
  // refused, and "mainx" does not pass as "main".
  const Case cases[] = {
      {"plugin:event|listen", "main", true},
      {"plugin:event|listen", "kq-widget-popup-graph-w1-u7", true},
      {"plugin:window|minimize", "kq-widget-popup-graph-w1-u7", true},
      {"plugin:event|listen", "kq-widget-popup-historical-graph-w3", true},
      {"plugin:window|minimize", "kq-widget-popup-psychChart-9", true},
      {"plugin:event|listen", "kq-widget-popup-unknown-1", false},
      {"plugin:event|listen", "kq-widget-popup-", false},
      {"plugin:event|listen", "mainx", false},
      {"plugin:window|hide", "main", false},
      {"plugin:window|set_size", "main", false},
      {"plugin:log|log", "main", false},
      {"plugin:fs|read_file", "main", false},
      {"plugin:fs|write_text_file", "main", true},
  };
  for (const auto& c : cases) {
    const auto result = check_shell_call(c.key, c.label, true);
    EXPECT_EQ(result.has_value(), c.allowed) << c.key << " from " << c.label;
    if (!c.allowed) {
      EXPECT_EQ(result.error(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
  // The table's first row again, with only the last argument changed: false refuses a pair that
  // true allows.
  EXPECT_FALSE(check_shell_call("plugin:event|listen", "main", false));
}

TEST(ShellPermissions, GlobStarMatchesAnyRunIncludingNone) {
  EXPECT_TRUE(label_matches("kq-widget-popup-graph-*", "kq-widget-popup-graph-"));
  // The first star takes "XX" and the second "Y"; the next label fails because no "c" is left to
  // end on.
  EXPECT_TRUE(label_matches("a*b*c", "aXXbYc"));
  EXPECT_FALSE(label_matches("a*b*c", "aXXbY"));
  EXPECT_FALSE(label_matches("main", "mai"));
  EXPECT_TRUE(is_shell_command("plugin:window|close"));
  EXPECT_FALSE(is_shell_command("write_text_file"));
}

}  // namespace
}  // namespace corvane::platform
