/*
 * Saved layouts are modelled as nested value structs, from the layout down to a widget's position,
 * size and configuration. Each struct has a describe_record overload with its JSON keys, and the
 * outer descriptions refer to members whose types are described here too. Equality is defaulted at
 * every level, so comparing two layouts compares their whole contents, including the order of the
 * widgets.
 */
#pragma once
// Saved widget layouts: a `MonitoringLayout` of `Widget` records, each with its position,
// size and configuration. The configuration keeps the members it does not declare.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace corvane::records {

// The coordinates are signed, so negative positions can be represented.
struct WidgetPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const WidgetPosition&) const = default;
};

struct WidgetSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const WidgetSize&) const = default;
};

// Apart from device_id, the declared settings are optional, so an unset one stays distinct from an
// empty string, an empty list or 0.
struct WidgetConfig {
  std::string device_id;
  std::optional<std::string> topic;
  std::optional<std::vector<std::string>> topics;
  std::optional<std::uint64_t> refresh_interval;
  std::optional<std::string> chart_type;
  std::optional<std::uint32_t> data_points;
  // Every further member, by key (a repeated key keeps its last value); written after the
  // declared ones, in key order.
  Json extra_settings = Json::object();
  // The comparison includes extra_settings, so configurations that differ in an undeclared member
  // are unequal.
  bool operator==(const WidgetConfig&) const = default;
};

struct Widget {
  std::string id;
  std::string widget_type;
  std::string title;
  WidgetPosition position;
  WidgetSize size;
  WidgetConfig config;
  // This relies on the nested structs having their own operator==; without one of them the
  // defaulted operator would be deleted.
  bool operator==(const Widget&) const = default;
};

struct MonitoringLayout {
  std::string id;
  std::string name;
  std::vector<Widget> widgets;
  bool operator==(const MonitoringLayout&) const = default;
};

inline auto describe_record(std::type_identity<WidgetPosition>) {
  return record<WidgetPosition>("WidgetPosition", field("x", &WidgetPosition::x),
                                field("y", &WidgetPosition::y));
}

inline auto describe_record(std::type_identity<WidgetSize>) {
  return record<WidgetSize>("WidgetSize", field("width", &WidgetSize::width),
                            field("height", &WidgetSize::height));
}

inline auto describe_record(std::type_identity<WidgetConfig>) {
  using T = WidgetConfig;
  // Undeclared members go to extra_settings by key, and an array form has no keys to offer, hence
  // only_object. Declaring a new field here takes its key out of extra_settings.
  return record<T>("WidgetConfig", field("device_id", &T::device_id), field("topic", &T::topic),
                   field("topics", &T::topics), field("refresh_interval", &T::refresh_interval),
                   field("chart_type", &T::chart_type), field("data_points", &T::data_points))
      .only_object()
      .keep_unknown(&T::extra_settings);
}

inline auto describe_record(std::type_identity<Widget>) {
  using T = Widget;
  return record<T>("Widget", field("id", &T::id), field("widget_type", &T::widget_type),
                   field("title", &T::title), field("position", &T::position),
                   field("size", &T::size), field("config", &T::config));
}

inline auto describe_record(std::type_identity<MonitoringLayout>) {
  using T = MonitoringLayout;
  return record<T>("MonitoringLayout", field("id", &T::id), field("name", &T::name),
                   field("widgets", &T::widgets));
}

}  // namespace corvane::records
