#pragma once
// A unit's saved monitoring widgets: five lists of widget presets and their display order.
// The preset travels inside the device record (groups file, export and import, command
// arguments). Absent optional lists and empty ones stay distinct: absent is written as null.

#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace corvane::records {

// A dashboard widget: current values of chosen data points.
struct DashboardWidgetPreset {
  std::optional<std::string> id;
  std::string title;
  std::vector<std::string> topic_titles;
  std::optional<std::string> widget_size;  // grid size as the front end writes it, e.g. "2x1"
  // The dashboard's rows (single points and captioned pairs) as the front end sent them, so
  // that a saved dashboard comes back with its pairs; object form only, left out when absent.
  std::optional<std::vector<Json>> rows;
  bool operator==(const DashboardWidgetPreset&) const = default;
};

// A graph widget; the dashboard's twin but for its name in error texts.
struct GraphWidgetPreset {
  std::optional<std::string> id;
  std::string title;
  std::vector<std::string> topic_titles;
  std::optional<std::string> widget_size;
  bool operator==(const GraphWidgetPreset&) const = default;
};

// The compressor operating envelope of one refrigerant circuit.
struct EnvelopeWidgetPreset {
  std::optional<std::string> id;
  std::string title;
  std::optional<std::string> circuit;
  std::optional<std::vector<std::string>> topic_titles;
  std::optional<std::string> widget_size;
  // The envelope profile the operator chose; object form only, left out when absent.
  std::optional<std::string> envelope_name;
  bool operator==(const EnvelopeWidgetPreset&) const = default;
};

struct PsychChartWidgetPreset {
  std::optional<std::string> id;
  std::string title;
  std::optional<std::string> selected_group;
  std::optional<std::string> widget_size;
  bool operator==(const PsychChartWidgetPreset&) const = default;
};

// The points of one IO board; every field optional.
struct IOBoardWidgetPreset {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> board_type;
  std::optional<std::string> board_number;  // decimal text, not a number
  std::optional<std::string> widget_size;
  std::optional<std::string> source_device_id;
  bool operator==(const IOBoardWidgetPreset&) const = default;
};

struct MonitoringPreset {
  std::vector<DashboardWidgetPreset> dashboards;
  std::vector<GraphWidgetPreset> graphs;
  std::optional<std::vector<EnvelopeWidgetPreset>> envelopes;
  std::optional<std::vector<PsychChartWidgetPreset>> psych_charts;
  std::optional<std::vector<IOBoardWidgetPreset>> ioboards;
  std::optional<std::vector<std::string>> widget_order;  // widget ids, first shown first
  bool operator==(const MonitoringPreset&) const = default;
};

inline auto describe_record(std::type_identity<DashboardWidgetPreset>) {
  using T = DashboardWidgetPreset;
  return record<T>("DashboardWidgetPreset", field("id", &T::id), field("title", &T::title),
                   field("topic_titles", &T::topic_titles), field("widget_size", &T::widget_size),
                   field("rows", &T::rows).omit_when_absent().object_form_only());
}

inline auto describe_record(std::type_identity<GraphWidgetPreset>) {
  using T = GraphWidgetPreset;
  return record<T>("GraphWidgetPreset", field("id", &T::id), field("title", &T::title),
                   field("topic_titles", &T::topic_titles), field("widget_size", &T::widget_size));
}

inline auto describe_record(std::type_identity<EnvelopeWidgetPreset>) {
  using T = EnvelopeWidgetPreset;
  return record<T>("EnvelopeWidgetPreset", field("id", &T::id), field("title", &T::title),
                   field("circuit", &T::circuit), field("topic_titles", &T::topic_titles),
                   field("widget_size", &T::widget_size),
                   field("envelopeName", &T::envelope_name).omit_when_absent().object_form_only());
}

inline auto describe_record(std::type_identity<PsychChartWidgetPreset>) {
  using T = PsychChartWidgetPreset;
  return record<T>("PsychChartWidgetPreset", field("id", &T::id), field("title", &T::title),
                   field("selected_group", &T::selected_group).alias("selectedGroup"),
                   field("widget_size", &T::widget_size).alias("widgetSize"));
}

inline auto describe_record(std::type_identity<IOBoardWidgetPreset>) {
  using T = IOBoardWidgetPreset;
  return record<T>("IOBoardWidgetPreset", field("id", &T::id), field("title", &T::title),
                   field("board_type", &T::board_type).alias("boardType"),
                   field("board_number", &T::board_number).alias("boardNumber"),
                   field("widget_size", &T::widget_size).alias("widgetSize"),
                   field("source_device_id", &T::source_device_id).alias("sourceDeviceId"));
}

inline auto describe_record(std::type_identity<MonitoringPreset>) {
  using T = MonitoringPreset;
  return record<T>("MonitoringPreset", field("dashboards", &T::dashboards),
                   field("graphs", &T::graphs), field("envelopes", &T::envelopes),
                   field("psych_charts", &T::psych_charts)
                       .alias("psychCharts")
                       .alias("psychcharts")
                       .alias("psychrometricCharts"),
                   field("ioboards", &T::ioboards), field("widget_order", &T::widget_order));
}

// Compiled once, in monitoring_preset.cpp: devices, layouts and imports all carry a preset.
CORVANE_RECORD_COMPILED_ELSEWHERE(MonitoringPreset)

// The `monitoring_preset` member of a device, export or import entry as a parsed value:
// null gives no preset, an array or object is read as the preset, anything else fails with
// the invalid-type error expecting "struct MonitoringPreset".
ReadResult<std::optional<MonitoringPreset>> deserialize_optional_preset(const Json& value);

}  // namespace corvane::records
