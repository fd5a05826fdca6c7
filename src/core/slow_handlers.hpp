#pragma once
// A watch on how long the handlers of an executor run. Every function the watched
// executor runs is timed; one that runs over 100 ms before it returns is logged, once, as
// a warning with the name the executor was given:
//
//   auto network = watch_slow_handlers(context.get_executor(), "network");
//   auto session = name_handlers(network, "MQTT session 127.0.0.5");  // same watch, own name
//
// It is meant for the network thread, which every unit's session and client share: a
// handler that blocks or runs long there holds up every unit. Costs two clock readings a
// handler. A handler run inside another (a dispatch of one watched executor inside a
// handler of another) is logged under its own name, and the outer one then not again.

#include <chrono>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "core/clock.hpp"

namespace corvane {

inline constexpr std::chrono::milliseconds k_slow_handler_limit{100};

// `inner` with its handlers timed on `clock`, under `name` (kept for the life of the
// process). An executor that is watched already keeps its watch and takes the new name.
boost::asio::any_io_executor watch_slow_handlers(boost::asio::any_io_executor inner,
                                                 std::string_view name,
                                                 Clock& clock = default_clock());

// A watched executor under another name; any other executor as it is.
boost::asio::any_io_executor name_handlers(boost::asio::any_io_executor executor,
                                           std::string_view name);

}  // namespace corvane
