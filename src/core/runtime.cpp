#include "core/runtime.hpp"

#include <algorithm>
#include <future>
#include <memory>

#include <pthread.h>

#include "core/slow_handlers.hpp"

namespace corvane {

struct Runtime::StopHooks {
  std::mutex mutex;
  bool stopped = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> hooks;
};

Runtime::StopRegistration& Runtime::StopRegistration::operator=(StopRegistration&& other) noexcept {
  if (this != &other) {
    StopRegistration dropped(std::move(*this));
    hooks_ = std::move(other.hooks_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Runtime::StopRegistration::~StopRegistration() {
  if (auto hooks = hooks_.lock()) {
    std::lock_guard lock(hooks->mutex);
    hooks->hooks.erase(id_);
  }
}

Runtime::StopRegistration Runtime::on_stop(std::function<void()> stopped) {
  {
    std::lock_guard lock(stop_hooks_->mutex);
    if (!stop_hooks_->stopped) {
      const std::uint64_t id = stop_hooks_->next_id++;
      stop_hooks_->hooks.emplace(id, std::move(stopped));
      return StopRegistration(stop_hooks_, id);
    }
  }
  stopped();
  return {};
}

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : keep_running_(asio::make_work_guard(io_)),
      keep_network_(asio::make_work_guard(network_)),
      blocking_(std::max<std::size_t>(blocking_threads, 1)),
      user_path_threads_(std::max<std::size_t>(blocking_threads, 2) - 1),
      user_paths_(user_path_threads_),
      stop_hooks_(std::make_shared<StopHooks>()) {
  if (worker_threads == 0) worker_threads = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(worker_threads);
  for (std::size_t i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { io_.run(); });
  network_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "network");
    network_.run();
  });
}

asio::any_io_executor Runtime::network_executor() {
  return watch_slow_handlers(network_.get_executor(), "network");
}

Runtime::~Runtime() {
  stop();
  join();
  // A handler still waiting in one pool may hold a strand of another (a worker task that
  // holds a session task of the network thread), and a strand dropped touches the strand
  // service of its own context. So every pool drops its waiting handlers while all of them
  // still stand. What those handlers hand on as they go (a coroutine posts its own
  // unwinding) is dropped at once on a drained strand, and by the second round otherwise.
  // The workers go last: dropped sessions and blocking jobs hand wake-ups on to the
  // workers' strands, and with the workers drained first some of those were left holding
  // each other, never freed.
  for (int round = 0; round < 2; ++round) {
    blocking_.drop_waiting_handlers();
    network_.drop_waiting_handlers();
    io_.drop_waiting_handlers();
  }
}

void Runtime::stop() {
  keep_running_.reset();
  keep_network_.reset();
  io_.stop();
  network_.stop();
  blocking_.stop();
  std::map<std::uint64_t, std::function<void()>> hooks;
  {
    std::lock_guard lock(stop_hooks_->mutex);
    stop_hooks_->stopped = true;
    hooks.swap(stop_hooks_->hooks);
  }
  for (auto& [id, stopped] : hooks) stopped();
}

void Runtime::join() {
  // Also called by the thread that `join_within` left behind.
  std::lock_guard lock(join_mutex_);
  for (auto& worker : workers_) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
  if (network_thread_.joinable() && network_thread_.get_id() != std::this_thread::get_id()) {
    network_thread_.join();
  }
  blocking_.join();
}

bool Runtime::join_within(std::chrono::milliseconds bound) {
  auto joined = std::make_shared<std::promise<void>>();
  auto done = joined->get_future();
  std::thread joiner([this, joined] {
    join();
    joined->set_value();
  });
  if (done.wait_for(bound) == std::future_status::ready) {
    joiner.join();
    return true;
  }
  joiner.detach();
  return false;
}

}  // namespace corvane
