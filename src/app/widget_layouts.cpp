/*
 * Keeps each widget layout in a JSON file named after its id and lists the ids back from the file
 * names. Saving and loading put the id through the same check before it becomes part of a path.
 * The file functions take the folder as an argument, and the commands look it up afresh on each
 * call and pass failures on as command errors.
 */
#include "app/widget_layouts.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/app_folders.hpp"
#include "platform/atomic_file.hpp"
#include "platform/connection_settings.hpp"
#include "platform/os_error.hpp"
#include "records/record.hpp"
#include "records/widgets.hpp"

namespace corvane::app {
namespace fs = std::filesystem;

fs::path layouts_folder() {
  if (auto data = platform::data_folder()) return *data / "layouts";
  return "layouts";
}

Status check_layout_id(std::string_view id) {
  if (id.empty()) return Err("Layout ID must not be empty");
  const std::string quoted = "Invalid layout ID '" + std::string(id) + "': ";
  // Both kinds of slash are refused on every system, and ".." anywhere, so "a..b" fails too. A NUL
  // would cut the file name short in system calls.
  if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos ||
      id.find("..") != std::string_view::npos || id.find('\0') != std::string_view::npos) {
    return Err(quoted + "must not contain path separators or '..'");
  }
  // A drive prefix ("C:name") would leave the folder on the system the ids come from.
  const bool drive = id.size() >= 2 && id[1] == ':' &&
                     ((id[0] >= 'a' && id[0] <= 'z') || (id[0] >= 'A' && id[0] <= 'Z'));
  // "c:main" is refused, while "1:30" passes because a digit is no drive letter.
  if (drive) return Err(quoted + "path components not allowed");
  return {};
}

Status save_widget_layout(const fs::path& folder, const records::MonitoringLayout& layout) {
  const std::string& id = layout.id;
  if (auto checked = check_layout_id(id); !checked) return checked;
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    // This call sets the error anew, so whatever is_directory left in it does not count.
    fs::create_directories(folder, error);
    if (error) return Err(platform::os_error_text(error));
  }
  const std::string text = records::to_indented(layout);
  // Saving under an existing id replaces that layout: "night" goes to night.json each time.
  return platform::write_file_atomically(folder / (id + ".json"), text);
}

Result<records::MonitoringLayout> load_widget_layout(const fs::path& folder, std::string_view id) {
  if (auto checked = check_layout_id(id); !checked) return Err(checked.error());
  std::ifstream in(folder / (std::string(id) + ".json"), std::ios::binary);
  // The stream does not say why opening failed, so errno is read at once, before another call can
  // change it.
  if (!in) return Err(platform::os_error_text(errno));
  std::stringstream text;
  text << in.rdbuf();
  auto layout = records::from_text<records::MonitoringLayout>(text.str());
  if (!layout) return Err(layout.error().text());
  return std::move(*layout);
}

Result<std::vector<std::string>> list_widget_layouts(const fs::path& folder) {
  std::error_code error;
  // A folder that does not exist yet means nothing was saved, which is an empty list and not an
  // error.
  if (!fs::is_directory(folder, error)) return std::vector<std::string>{};
  std::vector<std::string> ids;
  fs::directory_iterator it(folder, error);
  if (error) return Err(platform::os_error_text(error));
  // A failed increment turns the iterator into the end iterator, so the loop stops and the check
  // after it reports the error.
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return Err(platform::os_error_text(error));
    // The extension must match exactly, so "a.JSON" is passed over.
    if (!it->is_regular_file(error) || it->path().extension() != ".json") continue;
    // Only the last extension is removed, which undoes what saving appended: "a.b.json" gives the
    // id "a.b".
    const std::string stem = it->path().stem().string();
    // One unusable file name is left out and does not spoil the rest of the list.
    if (platform::utf8_error(stem)) continue;
    ids.push_back(stem);
  }
  if (error) return Err(platform::os_error_text(error));
  // The ids stand in directory order, which is unspecified; a caller that needs them sorted must
  // do it.
  return ids;
}

void register_widget_layout_commands(host::CommandRegistry& registry) {
  using host::command_error;
  using host::CommandCall;
  using host::CommandOutcome;
  registry.add_blocking("save_widget_layout", [](CommandCall& call) -> CommandOutcome {
    const auto& layout = call.args.record<records::MonitoringLayout>("layout");
    if (auto saved = save_widget_layout(layouts_folder(), layout); !saved) {
      return command_error(saved.error());
    }
    // Success has no value to report, so the answer is null.
    return nullptr;
  });
  registry.add_blocking("load_widget_layout", [](CommandCall& call) -> CommandOutcome {
    auto layout = load_widget_layout(layouts_folder(), call.args.text("layoutId"));
    if (!layout) return command_error(layout.error());
    return records::to_value(*layout);
  });
  registry.add_blocking("list_widget_layouts", [](CommandCall&) -> CommandOutcome {
    auto ids = list_widget_layouts(layouts_folder());
    if (!ids) return command_error(ids.error());
    return host::Value(*ids);
  });
}

}  // namespace corvane::app
