#include "core/runtime.hpp"

#include <algorithm>

namespace corvane {

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : keep_running_(asio::make_work_guard(io_)),
      blocking_(std::max<std::size_t>(blocking_threads, 1)) {
  if (worker_threads == 0) worker_threads = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(worker_threads);
  for (std::size_t i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  stop();
  join();
}

void Runtime::stop() {
  keep_running_.reset();
  io_.stop();
  blocking_.stop();
}

void Runtime::join() {
  for (auto& worker : workers_) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
  blocking_.join();
}

}  // namespace corvane
