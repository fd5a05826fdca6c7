#pragma once
// Stand-in for the process dial guard until core/dial_guard.hpp is available: in test
// runs (CORVANE_TEST_RUN set) only loopback addresses may be dialled. The one call
// site is in connection.cpp (`dial`); switch it to the core guard when it lands.

#include <boost/asio/ip/address.hpp>

#include "core/result.hpp"

namespace corvane::mqtt::detail {

Status check_dial(const boost::asio::ip::address& address);

}  // namespace corvane::mqtt::detail
