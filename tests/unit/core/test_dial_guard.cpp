/*
 * Checks which hosts a DialGuard lets a dial reach, in test mode and outside it. Each test builds
 * its own guard, passes hosts as text or parsed addresses, and reads a status that is true when
 * the dial is allowed and carries an error text otherwise. The environment test also relies on
 * process-wide state: the address list must be set before load_environment() reads it.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/dial_guard.hpp"

namespace corvane {
namespace {

namespace ip = boost::asio::ip;

struct HostCase {
  const char* host;
  bool allowed_in_test_mode;
};

TEST(DialGuard, TestModeAllowsOnlyLoopbackAndDeclaredAddresses) {
  DialGuard guard(true);
  guard.allow_namespace_address(ip::make_address("10.200.1.2"));
  const HostCase cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"::1", true},
      {"[::1]", true},
      {"::ffff:127.0.0.1", true},
      {"localhost", true},
      {"LocalHost", true},
      {"10.200.1.2", true},
      {"::ffff:10.200.1.2", true},
      {"10.200.1.3", false},
      {"192.168.7.2", false},
      {"224.0.0.251", false},
      {"ff02::fb", false},
      {"8.8.8.8", false},
      {"0.0.0.0", false},
      {"::", false},
      {"fe80::1", false},
      {"unit.example", false},
      {"localhost.unit.example", false},
      {"unit.localhost", false},
      {"localhost..", false},
      {"128.0.0.1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto status = guard.check(c.host);
    EXPECT_EQ(static_cast<bool>(status), c.allowed_in_test_mode) << c.host;
  }
  EXPECT_EQ(guard.check(ip::make_address("192.168.7.2")).error(),
            "dial refused in test mode: 192.168.7.2 is not a loopback address");
  EXPECT_EQ(guard.check("unit.example").error(),
            "dial refused in test mode: unit.example is not a loopback address");

  guard.clear_namespace_addresses();
  EXPECT_FALSE(guard.check("10.200.1.2"));
}

TEST(DialGuard, OutsideTestModeEverythingButAnEmptyHostPasses) {
  DialGuard guard(false);
  EXPECT_TRUE(guard.check("192.168.7.2"));
  EXPECT_TRUE(guard.check("unit.example"));
  EXPECT_TRUE(guard.check(ip::make_address("ff02::fb")));
  EXPECT_EQ(guard.check("  ").error(), "dial refused: empty host");
  // The same guard now refuses an address it passed above, so the mode is not fixed at
  // construction.
  guard.set_test_mode(true);
  EXPECT_FALSE(guard.check("192.168.7.2"));
}

TEST(DialGuard, EnvironmentTurnsTestModeOnAndDeclaresAddresses) {
  // ctest runs every test with CORVANE_TEST_RUN=1; the process-wide guard follows it.
  ASSERT_STREQ(std::getenv("CORVANE_TEST_RUN"), "1");
  EXPECT_TRUE(dial_guard().test_mode());
  EXPECT_FALSE(dial_guard().check("192.168.7.2"));

  ::setenv("CORVANE_DIAL_ALLOW", " 10.9.0.1, fd00::5 ,bogus,", 1);
  DialGuard guard;
  guard.load_environment();
  ::unsetenv("CORVANE_DIAL_ALLOW");
  EXPECT_TRUE(guard.test_mode());
  EXPECT_TRUE(guard.check("10.9.0.1"));
  EXPECT_TRUE(guard.check("fd00::5"));
  EXPECT_FALSE(guard.check("10.9.0.2"));
  // The bad entry is reported, yet the valid one before it stays declared: the list is not all or
  // nothing.
  EXPECT_EQ(guard.allow_namespace_addresses("10.1.1.1,nope").error(),
            "not an IP address: \"nope\"");
  EXPECT_TRUE(guard.check("10.1.1.1"));
}

}  // namespace
}  // namespace corvane
