/*
 * Runs worker threads on one io_context beside a separate blocking pool; the work guard keeps idle
 * workers from returning, and stop() joins them before it ends the pool.
 */
#include "app/task_runtime.hpp"

namespace corvane::app {

TaskRuntime::TaskRuntime(unsigned workers, unsigned blocking_threads)
    : guard_(boost::asio::make_work_guard(io_)),
      blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
  // hardware_concurrency() may answer 0, hence the floor: 1 processor gives 2 workers, 8 give 8.
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

TaskRuntime::~TaskRuntime() { stop(); }

void TaskRuntime::stop() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  blocking_.stop();
  blocking_.join();
}

}  // namespace corvane::app
