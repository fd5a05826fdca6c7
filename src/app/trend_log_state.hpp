#pragma once
// The trend-log state shared by the trend commands: history state, export lock,
// cancel flags and the trend databases. The trend-log commands own and fill it; the
// shell only creates and registers it.

#include <memory>

namespace corvane::app {

class TrendLogState {
 public:
  static std::shared_ptr<TrendLogState> create() { return std::make_shared<TrendLogState>(); }
};

}  // namespace corvane::app
