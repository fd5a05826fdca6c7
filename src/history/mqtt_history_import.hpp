#pragma once
// The history import whose days the front end receives over the unit's MQTT broker and
// hands over one by one: begin opens an import with the source "mqtt", append stores one
// day, finish checks that the expected days arrived, rebuilds the rows and publishes the
// import. Each database step runs on the blocking pool under one of the history permits;
// the appends and the finish of one import run one after another under its day lock.

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "history/history_state.hpp"
#include "host/events.hpp"
#include "records/history/history_page.hpp"
#include "records/history/history_requests.hpp"

namespace corvane::history {

// What the import commands use of the running console.
struct HistoryCommandContext {
  HistoryState& state;
  host::Events& events;
  Runtime& runtime;
};

// Each completes with its answer or the failure text; a failure after the import began
// fails the import and is followed by a progress event. Run on the runtime's workers.
boost::asio::awaitable<Result<records::HistoryLoadState>> begin_mqtt_history_import(
    HistoryCommandContext context, records::MqttHistoryRequest request);
boost::asio::awaitable<Status> append_mqtt_history_day(HistoryCommandContext context,
                                                       records::MqttHistoryDay request);
boost::asio::awaitable<Result<records::HistoryLoadState>> finish_mqtt_history_import(
    HistoryCommandContext context, records::MqttHistoryRequest request);

}  // namespace corvane::history
