#pragma once
// Every event the back end sends to the windows, with the form its payload takes.

#include <span>
#include <string_view>

namespace corvane::app {

enum class PayloadForm {
  json_text,  // a JSON string whose content is a JSON document
  object,     // a JSON object (or null), delivered unchanged
  either,     // emitters send both forms
};

struct EventSpec {
  std::string_view name;
  PayloadForm form;
};

std::span<const EventSpec> events_table();
const EventSpec* find_event(std::string_view name);

// Event names are letters and digits of any script and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

}  // namespace corvane::app
