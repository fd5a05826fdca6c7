#include "trend/trend_log_state.hpp"

namespace corvane::trend {

std::shared_ptr<TrendLogState> TrendLogState::create(
    std::shared_ptr<history::HistoryState> history) {
  return std::make_shared<TrendLogState>(std::move(history));
}

}  // namespace corvane::trend
