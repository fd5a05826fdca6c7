#pragma once
// The trend template commands' file dialogs on the shell's own file chooser, so that in
// the windowed console exporting and importing templates asks the user for a path.

#include <memory>

#include "app/shell.hpp"
#include "trend/template_dialogs.hpp"

namespace corvane::app {

std::shared_ptr<trend::TemplateDialogs> template_dialogs_on(FileChooser chooser);

}  // namespace corvane::app
