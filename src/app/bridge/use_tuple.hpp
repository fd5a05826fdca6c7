#pragma once
// The bridge's completion token: an awaited operation hands its error back with its result
// instead of throwing, so a closed peer is a value to check, not an exception.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::app::bridge {

inline constexpr auto k_use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace corvane::app::bridge
