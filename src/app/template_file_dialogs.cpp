/*
 * Translates each template dialog request into one call of the shell's file chooser, with the
 * request's fields as JSON options. The chooser moves into the callback and lives as long as the
 * callback does.
 */
#include "app/template_file_dialogs.hpp"

#include <utility>

namespace corvane::app {

std::shared_ptr<trend::TemplateDialogs> template_dialogs_on(FileChooser chooser) {
  auto dialogs = std::make_shared<trend::TemplateDialogs>();
  dialogs->choose = [chooser = std::move(chooser)](const trend::DialogRequest& request) {
    using Kind = trend::DialogRequest::Kind;
    nlohmann::json options = {{"title", request.title}};
    // Folder picks leave before the filters are set, and only a save carries a suggested name.
    if (request.kind == Kind::pick_folder) {
      options["directory"] = true;
      return chooser("open", options);
    }
    options["filters"] = nlohmann::json::array(
        {{{"name", request.filter_name}, {"extensions", {request.filter_extension}}}});
    if (request.kind == Kind::open_file) return chooser("open", options);
    options["defaultPath"] = request.default_name;
    return chooser("save", options);
  };
  return dialogs;
}

}  // namespace corvane::app
