#pragma once
// Makes one statement fail, on every database connection this process opens while the
// object lives: the statement whose text begins with a given prefix is interrupted at the
// step that would give its n-th row (1: its first step, which runs the statement). The
// export under test opens its own connections, so the fault is put in as each one opens.
// One at a time; the failure reads "interrupted".

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace corvane::native::testing {

class FailingStatement {
 public:
  FailingStatement(std::string prefix, std::size_t row) {
    {
      std::lock_guard lock(state().mutex);
      state().prefix = std::move(prefix);
      state().row = row;
      state().rows = 0;
      state().armed = false;
      state().failed = false;
    }
    if (sqlite3_auto_extension(reinterpret_cast<void (*)()>(&on_open)) != SQLITE_OK)
      throw std::runtime_error("sqlite3_auto_extension failed");
  }
  ~FailingStatement() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&on_open)); }
  FailingStatement(const FailingStatement&) = delete;
  FailingStatement& operator=(const FailingStatement&) = delete;

  // Whether the statement was interrupted.
  static bool failed() {
    std::lock_guard lock(state().mutex);
    return state().failed;
  }

 private:
  struct State {
    std::mutex mutex;
    std::string prefix;
    std::size_t row = 1;
    std::size_t rows = 0;  // rows the statement gave so far
    bool armed = false;
    bool failed = false;
  };
  static State& state() {
    static State s;
    return s;
  }

  static int on_open(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, &on_trace, nullptr);
    sqlite3_progress_handler(db, 1, &on_progress, nullptr);
    return SQLITE_OK;
  }

  // Arms at the start of the statement (row 1) or at its row before the failing one: the
  // step that gives that row then ends in the interrupt instead.
  static int on_trace(unsigned kind, void*, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    std::lock_guard lock(state().mutex);
    if (state().failed || sql == nullptr || !std::string_view(sql).starts_with(state().prefix))
      return 0;
    if (kind == SQLITE_TRACE_STMT) {
      state().rows = 0;
      state().armed = state().row == 1;
    } else if (kind == SQLITE_TRACE_ROW && ++state().rows == state().row) {
      state().armed = true;
    }
    return 0;
  }

  static int on_progress(void*) {
    std::lock_guard lock(state().mutex);
    if (!state().armed) return 0;
    state().armed = false;
    state().failed = true;
    return 1;
  }
};

}  // namespace corvane::native::testing
