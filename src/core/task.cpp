#include "core/task.hpp"

#include <exception>

#include <boost/asio/error.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/system/system_error.hpp>

#include "core/panic.hpp"

namespace corvane::detail {

void TaskCore::abort() {
  // The signal belongs to the strand: emitting from here would race the coroutine.
  asio::post(strand_, [self = shared_from_this()]() {
    if (self->done_on_strand_ || self->abort_requested_) return;
    self->abort_requested_ = true;
    self->signal_.emit(asio::cancellation_type::terminal);
  });
}

TaskEnd TaskCore::end() const {
  std::lock_guard lock(mutex_);
  return end_;
}

std::string TaskCore::exception_message() const {
  std::lock_guard lock(mutex_);
  return message_;
}

bool TaskCore::join_for(std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(mutex_);
  return finished_cv_.wait_for(lock, limit, [this] { return end_ != TaskEnd::running; });
}

Status TaskCore::outcome_as_status() const {
  std::lock_guard lock(mutex_);
  switch (end_) {
    case TaskEnd::returned: return {};
    case TaskEnd::aborted: return Err(std::string(k_task_aborted_text));
    default: return Err(message_);
  }
}

void TaskCore::finish_returned() { finish(TaskEnd::returned, {}); }

namespace {

// A wait on the first of two operations (`||`) whose two sides both failed reports
// only the side that failed first, wrapped: the one that tells what ended the wait.
std::exception_ptr first_of_several(std::exception_ptr failure) {
  for (;;) {
    try {
      std::rethrow_exception(failure);
    } catch (const asio::multiple_exceptions& several) {
      if (!several.first_exception()) return failure;
      failure = several.first_exception();
    } catch (...) {
      return failure;
    }
  }
}

}  // namespace

void TaskCore::finish_with_current_exception() {
  std::string message;
  bool aborted = false;
  try {
    std::rethrow_exception(first_of_several(std::current_exception()));
  } catch (const boost::system::system_error& e) {
    // An abort ends both sides of an `||` wait at once: still the abort asked for.
    aborted = abort_requested_ && e.code() == asio::error::operation_aborted;
    message = e.what();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown exception";
  }
  if (aborted) {
    finish(TaskEnd::aborted, {});
    return;
  }
  log_panic("task ended by an exception: " + message, where_.file_name(), where_.line());
  finish(TaskEnd::exception, std::move(message));
}

void TaskCore::finish(TaskEnd end, std::string message) {
  done_on_strand_ = true;
  {
    std::lock_guard lock(mutex_);
    end_ = end;
    message_ = std::move(message);
  }
  finished_cv_.notify_all();
  finished_->set();
}

}  // namespace corvane::detail
