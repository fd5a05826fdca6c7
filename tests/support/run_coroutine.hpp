#pragma once
// Runs a coroutine to its end on a test's own io_context and returns its value; an
// exception escaping the coroutine is rethrown here. The context is restarted before
// and after, so a test may call this again.

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace corvane::testing {

template <class T>
T run_coroutine(boost::asio::io_context& context, boost::asio::awaitable<T> coroutine) {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Stored> value;
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(
      context,
      [&, c = std::move(coroutine)]() mutable -> boost::asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(c);
          value.emplace(true);
        } else {
          value.emplace(co_await std::move(c));
        }
      },
      [&](std::exception_ptr e) {
        failure = e;
        done = true;
      });
  context.restart();
  while (!done) {
    if (context.run_one() == 0) throw std::logic_error("coroutine is stuck: nothing left to run");
  }
  context.restart();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace corvane::testing
