#pragma once
// Named widget layouts kept as JSON files in the "layouts" folder of the per-user
// application data folder: save_widget_layout, load_widget_layout, list_widget_layouts.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "host/command_registry.hpp"
#include "records/widgets.hpp"

namespace corvane::app {

// The per-user data folder's "layouts", else "layouts" in the working folder.
std::filesystem::path layouts_folder();

// The id names a file: no separators, "..", NUL, drive prefix or root.
Status check_layout_id(std::string_view id);

Status save_widget_layout(const std::filesystem::path& folder,
                          const records::MonitoringLayout& layout);
Result<records::MonitoringLayout> load_widget_layout(const std::filesystem::path& folder,
                                                     std::string_view id);
Result<std::vector<std::string>> list_widget_layouts(const std::filesystem::path& folder);

void register_widget_layout_commands(host::CommandRegistry& registry);

}  // namespace corvane::app
