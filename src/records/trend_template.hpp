#pragma once
// Trend templates: a saved grid of trend widgets for the trend logs page. Absent optional
// values leave their keys out here (the monitoring preset's widgets write null instead).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace corvane::records {

// One widget of a template's grid; one flat record for every kind of widget.
struct MonitoringWidgetGridPreset {
  std::string id;
  std::string title;
  std::string type;
  std::optional<std::vector<Json>> rows;  // a dashboard's rows, kept as given
  std::optional<std::vector<std::string>> topic_titles;
  std::optional<std::string> widget_size;
  std::optional<std::string> circuit;
  std::optional<std::string> envelope_name;
  std::optional<std::string> selected_group;
  std::optional<std::string> source_device_id;
  std::optional<std::string> page;
  std::optional<std::string> table;
  std::optional<std::string> board_type;
  std::optional<Json> board_number;  // any value but null, kept in its own kind
  bool operator==(const MonitoringWidgetGridPreset&) const = default;
};

struct TrendTemplate {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string mode;
  std::vector<MonitoringWidgetGridPreset> widgets;
  std::vector<std::string> widget_order;
  std::int64_t created_at = 0;  // milliseconds since the Unix epoch, as the front end set them
  std::int64_t updated_at = 0;
  bool is_default = false;
  bool operator==(const TrendTemplate&) const = default;
};

inline auto describe_record(std::type_identity<MonitoringWidgetGridPreset>) {
  using T = MonitoringWidgetGridPreset;
  return record<T>("MonitoringWidgetGridPreset", field("id", &T::id), field("title", &T::title),
                   field("type", &T::type), field("rows", &T::rows).omit_when_absent(),
                   field("topic_titles", &T::topic_titles).omit_when_absent(),
                   field("widgetSize", &T::widget_size).omit_when_absent(),
                   field("circuit", &T::circuit).omit_when_absent(),
                   field("envelopeName", &T::envelope_name).omit_when_absent(),
                   field("selectedGroup", &T::selected_group).omit_when_absent(),
                   field("sourceDeviceId", &T::source_device_id).omit_when_absent(),
                   field("page", &T::page).omit_when_absent(),
                   field("table", &T::table).omit_when_absent(),
                   field("boardType", &T::board_type).omit_when_absent(),
                   field("boardNumber", &T::board_number).omit_when_absent());
}

inline auto describe_record(std::type_identity<TrendTemplate>) {
  using T = TrendTemplate;
  return record<T>("TrendTemplate", field("id", &T::id), field("name", &T::name),
                   field("description", &T::description).omit_when_absent(),
                   field("mode", &T::mode), field("widgets", &T::widgets),
                   field("widgetOrder", &T::widget_order), field("createdAt", &T::created_at),
                   field("updatedAt", &T::updated_at), field("isDefault", &T::is_default));
}

}  // namespace corvane::records
