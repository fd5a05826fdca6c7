#include "trend/trend_log_state.hpp"

namespace corvane::trend {

std::shared_ptr<TrendLogState> TrendLogState::create() { return std::make_shared<TrendLogState>(); }

}  // namespace corvane::trend
