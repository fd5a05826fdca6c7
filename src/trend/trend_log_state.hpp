#pragma once
// The trend-log state shared by the trend commands: history state, export lock,
// cancel flags and the trend databases. The trend-log commands own and fill it; the
// shell creates and registers it at start-up.

#include <memory>
#include <utility>

namespace corvane::history {
class HistoryState;
}

namespace corvane::trend {

class TrendLogState {
 public:
  // `history`: the process's one history state (history/history_state.hpp), built with it.
  static std::shared_ptr<TrendLogState> create(std::shared_ptr<history::HistoryState> history);
  explicit TrendLogState(std::shared_ptr<history::HistoryState> history)
      : history_(std::move(history)) {}

  history::HistoryState& history() const { return *history_; }
  const std::shared_ptr<history::HistoryState>& history_ptr() const { return history_; }

 private:
  std::shared_ptr<history::HistoryState> history_;
};

}  // namespace corvane::trend
