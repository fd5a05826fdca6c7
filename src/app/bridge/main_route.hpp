#pragma once
// The way back to the bridge's thread for work that finishes elsewhere: command answers
// and events produced on worker threads. The server closes the route when it goes, so
// an answer that arrives late is dropped instead of being posted into a context that may
// no longer exist.

#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace corvane::app::bridge {

class MainRoute {
 public:
  static std::shared_ptr<MainRoute> create(boost::asio::io_context& main) {
    return std::make_shared<MainRoute>(main);
  }
  explicit MainRoute(boost::asio::io_context& main) : main_(&main) {}

  // Queues `fn` on the bridge's thread; after `close()` it is dropped unrun.
  template <class Fn>
  void post(Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (main_ != nullptr) boost::asio::post(*main_, std::forward<Fn>(fn));
  }

  void close() {
    std::lock_guard lock(mutex_);
    main_ = nullptr;
  }

 private:
  std::mutex mutex_;
  boost::asio::io_context* main_;
};

}  // namespace corvane::app::bridge
