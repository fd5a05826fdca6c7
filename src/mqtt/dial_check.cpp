/*
 * Lets a dial through unless CORVANE_TEST_RUN is set to a non-empty value and the address is not
 * loopback; the error then names the address.
 */
#include "mqtt/dial_check.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace corvane::mqtt::detail {

Status check_dial(const boost::asio::ip::address& address) {
  const char* test_run = std::getenv("CORVANE_TEST_RUN");
  if (test_run == nullptr || *test_run == '\0') return {};
  if (address.is_loopback()) return {};
  return Err(fmt::format("dial to {} refused: test runs reach loopback only", address.to_string()));
}

}  // namespace corvane::mqtt::detail
