#pragma once
// The device trend export's road to a unit's own trend server: the server the unit's
// address selects, a bearer from the unit's session (the development token where no
// session can be had), and the client's sync plan and chunk downloads. Private to the area.

#include "host/area_context.hpp"
#include "trend/device_trend_export.hpp"

namespace corvane::trend {

// The unit's authentication client is looked up in `context` at each call; `context`
// must outlive the opener.
TrendChunkSourceOpener trend_server_opener(host::AreaContext& context);

}  // namespace corvane::trend
