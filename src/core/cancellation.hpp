#pragma once
// CancellationToken: a cooperative stop request shared by every copy. A loop races its
// next step against `cancelled()` and ends cleanly when the token wins.
//
//   while (auto tick = co_await token.run_until_cancelled(interval.tick())) { ... }

#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/detail/one_shot.hpp"

namespace corvane {

class CancellationToken {
 public:
  CancellationToken() : shared_(std::make_shared<Shared>()) {}

  // Cancels this token and every copy of it. Idempotent; any thread.
  void cancel() const { shared_->flag->set(); }
  bool is_cancelled() const { return shared_->flag->is_set(); }

  // Completes when the token is cancelled (at once if it already is). The wait itself
  // can be cancelled (it then throws operation_aborted).
  boost::asio::awaitable<void> cancelled() const { return detail::OneShot::wait(shared_->flag); }

  // Runs `op` until it completes or the token is cancelled, whichever comes first; the
  // loser is cancelled and awaited. Returns the result, or nullopt when cancelled first
  // (also when the token was already cancelled: `op` is then not started).
  template <class T>
  boost::asio::awaitable<std::optional<T>> run_until_cancelled(boost::asio::awaitable<T> op) const;
  // For a void `op`: true when `op` completed, false when the token won.
  boost::asio::awaitable<bool> run_until_cancelled(boost::asio::awaitable<void> op) const;

 private:
  // Held by the token copies only, not by the waiting coroutines: when the last copy
  // goes, nobody can cancel any more, and the coroutines still waiting are destroyed.
  struct Shared {
    std::shared_ptr<detail::OneShot> flag = detail::OneShot::make();
    ~Shared() { flag->abandon_waiters(); }
  };
  std::shared_ptr<Shared> shared_;
};

template <class T>
boost::asio::awaitable<std::optional<T>> CancellationToken::run_until_cancelled(
    boost::asio::awaitable<T> op) const {
  using namespace boost::asio::experimental::awaitable_operators;
  if (is_cancelled()) co_return std::nullopt;
  auto outcome = co_await (std::move(op) || cancelled());
  if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
  co_return std::nullopt;
}

inline boost::asio::awaitable<bool> CancellationToken::run_until_cancelled(
    boost::asio::awaitable<void> op) const {
  using namespace boost::asio::experimental::awaitable_operators;
  if (is_cancelled()) co_return false;
  auto outcome = co_await (std::move(op) || cancelled());
  co_return outcome.index() == 0;
}

}  // namespace corvane
