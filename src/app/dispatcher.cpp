/*
 * Looks up commands by name, runs their handlers and passes the outcome to the caller's reply
 * function. Registration goes through `add`, which checks each name against the command table;
 * `dispatch` then runs a sync handler on the calling thread, or spawns a coroutine that awaits a
 * task or hands blocking work to the runtime. Every accepted call shares one `ReplyOnce` between
 * its code paths, so a result, a bad argument, a throw and a dropped task all end in a single use
 * of the reply. `invoke` adds an answer for commands that cannot be dispatched.
 */
#include "app/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "core/panic.hpp"

namespace corvane::app {
namespace {

using host::Value;
using nlohmann::json;

// Gives the call its one answer. When the last holder goes away without answering (a
// task dropped at shutdown) the call is rejected rather than left pending.
class ReplyOnce {
 public:
  ReplyOnce(std::string command, ReplyFn reply)
      : command_(std::move(command)), reply_(std::move(reply)) {}
  // Runs when the last shared holder lets go. An exception leaving a destructor would end the
  // process, so one from building or delivering this reply is swallowed.
  ~ReplyOnce() {
    if (!answered_.exchange(true)) {
      try {
        reply_(InvokeReply::failure(
            error_value("Command " + command_ + " was stopped before it answered")));
      } catch (...) {
      }
    }
  }
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  void answer(CommandOutcome outcome) {
    // The atomic exchange lets exactly one caller through even from different threads; later
    // outcomes are discarded.
    if (answered_.exchange(true)) return;
    if (outcome) {
      reply_(InvokeReply::success(std::move(*outcome)));
    } else {
      reply_(InvokeReply::failure(std::move(outcome).error()));
    }
  }
  void reject(std::string text) { answer(Err(Value(std::move(text)))); }

  // The readable answer for a handler that threw; the throw is logged as a panic.
  void answer_panic(std::string_view what) {
    log_panic("command " + command_ + ": " + std::string(what));
    answer(Err(error_value("Command " + command_ + " failed with an internal error")));
  }

 private:
  Value error_value(std::string message) const {
    // Some commands reject with an object holding a code and a message, the others with plain
    // text, so internal errors have to follow the form of the command.
    if (host::rejects_with_object(command_))
      return Value{{"code", "INTERNAL"}, {"message", std::move(message)}};
    return Value(std::move(message));
  }

  std::string command_;
  ReplyFn reply_;
  std::atomic<bool> answered_{false};
};

std::string describe(std::exception_ptr error) {
  try {
    // An `exception_ptr` cannot be inspected directly; rethrowing it is the way to reach the
    // message.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

Dispatcher::Dispatcher(AppHandle& app) : app_(app) {}

// Shared by the registering methods, which fill in the handler of the entry it returns. A name
// that is unknown, registered twice or of the wrong thread kind throws `std::logic_error`, so the
// mistake shows at registration and not at the first call.
Dispatcher::Entry& Dispatcher::add(std::string_view name, bool sync) {
  const host::CommandSpec* spec = host::find_command(name);
  if (spec == nullptr)
    throw std::logic_error("command " + std::string(name) + " is not in the command table");
  // A main-thread command must come through `add_sync` and any other through the remaining
  // methods, because `dispatch` chooses the thread by which handler is set.
  if ((spec->runs == host::RunsOn::main_thread) != sync) {
    throw std::logic_error("command " + std::string(name) + " registered on the wrong thread kind");
  }
  auto [it, inserted] = entries_.try_emplace(std::string(name));
  if (!inserted) throw std::logic_error("command " + std::string(name) + " registered twice");
  it->second.spec = spec;
  return it->second;
}

void Dispatcher::add_sync(std::string_view name, SyncHandler handler) {
  add(name, true).sync = std::move(handler);
}

void Dispatcher::add_task(std::string_view name, TaskHandler handler) {
  add(name, false).task = std::move(handler);
}

void Dispatcher::add_blocking(std::string_view name, BlockingHandler handler) {
  add(name, false).blocking = std::move(handler);
}

void Dispatcher::add_blocking_on_user_path(std::string_view name, BlockingHandler handler) {
  Entry& entry = add(name, false);
  entry.blocking = std::move(handler);
  // Makes `dispatch` send the work to `run_blocking_on_user_path` instead of `run_blocking`.
  entry.on_user_path = true;
}

bool Dispatcher::is_registered(std::string_view name) const {
  return entries_.find(name) != entries_.end();
}

std::vector<std::string> Dispatcher::registered() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

// Returns false, with the reply unused, when the command is unknown or has no handler. True means
// the call was taken on, even if its arguments are then rejected; for a sync handler the reply has
// already been called by then.
bool Dispatcher::dispatch(std::string_view window_label, std::string_view command, json args,
                          ReplyFn reply) {
  if (host::find_command(command) == nullptr) return false;
  const auto it = entries_.find(command);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  auto once = std::make_shared<ReplyOnce>(std::string(command), std::move(reply));

  if (entry.sync) {
    try {
      auto read = host::read_args(*entry.spec, std::move(args));
      if (!read) {
        once->reject(std::move(read).error());
        return true;
      }
      CommandCall call{app_, std::string(command), std::string(window_label), std::move(*read)};
      // If the reply itself throws, the catch below logs it, but the call already counts as
      // answered and gets no second reply.
      once->answer(entry.sync(call));
    } catch (...) {
      once->answer_panic(describe(std::current_exception()));
    }
    return true;
  }

  // Everything else leaves the main thread at once; the task reads the arguments.
  auto body = std::make_shared<json>(std::move(args));
  auto label = std::string(window_label);
  // Running tasks keep this pointer, so an entry must stay in place in `entries_` while a call to
  // it is under way.
  const Entry* e = &entry;
  auto task = [this, e, once, body, label]() -> boost::asio::awaitable<void> {
    auto read = host::read_args(*e->spec, std::move(*body));
    if (!read) {
      once->reject(std::move(read).error());
      co_return;
    }
    CommandCall call{app_, std::string(e->spec->name), label, std::move(*read)};
    if (e->task) {
      once->answer(co_await e->task(call));
      co_return;
    }
    // Dropped at shutdown, the call is answered by `once` going away.
    auto work = [e, &call] { return e->blocking(call); };
    if (e->on_user_path) {
      once->answer(co_await app_.runtime().run_blocking_on_user_path(std::move(work)));
    } else {
      once->answer(co_await app_.runtime().run_blocking(std::move(work)));
    }
  };
  // On a strand of its own, as every task: Asio cancels the losing side of a race (`||`)
  // from the thread the winner ends on, which is safe only if the two never run at once.
  boost::asio::co_spawn(boost::asio::make_strand(app_.runtime().executor()), std::move(task),
                        [once](std::exception_ptr error) {
                          if (error) once->answer_panic(describe(error));
                        });
  return true;
}

void Dispatcher::invoke(std::string_view window_label, std::string_view command, json args,
                        ReplyFn reply) {
  // `dispatch` takes the reply by move, so a copy is kept for the not-found answer. It is used
  // only on false, when `dispatch` has not called the reply, so the caller does not hear twice.
  auto fallback = reply;
  if (!dispatch(window_label, command, std::move(args), std::move(reply))) {
    fallback(InvokeReply::failure(Value("Command " + std::string(command) + " not found")));
  }
}

}  // namespace corvane::app
