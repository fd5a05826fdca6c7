#pragma once
// Named widget layouts kept as JSON files in the "layouts" folder of the per-user
// application data folder: save_widget_layout, load_widget_layout, list_widget_layouts.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace corvane::app {

class Dispatcher;

// The per-user data folder's "layouts", else "layouts" in the working folder.
std::filesystem::path layouts_folder();

// The id names a file: no separators, "..", NUL, drive prefix or root.
Status check_layout_id(std::string_view id);

Status save_widget_layout(const std::filesystem::path& folder, const nlohmann::json& layout);
Result<nlohmann::json> load_widget_layout(const std::filesystem::path& folder, std::string_view id);
Result<std::vector<std::string>> list_widget_layouts(const std::filesystem::path& folder);

void register_widget_layout_commands(Dispatcher& dispatcher);

}  // namespace corvane::app
