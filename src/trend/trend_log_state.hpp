#pragma once
// The trend-log state shared by the trend commands: history state, export lock,
// cancel flags and the trend databases. The trend-log commands own and fill it; the
// shell creates and registers it at start-up.

#include <memory>

namespace corvane::trend {

class TrendLogState {
 public:
  static std::shared_ptr<TrendLogState> create();
};

}  // namespace corvane::trend
