#include "platform/shell/shell_permissions.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace corvane::platform {
namespace {

// The main window and the seven widget types that can pop out get the same grants.
constexpr std::array<std::string_view, 8> k_window_patterns = {
    "main",
    "kq-widget-popup-dashboard-*",
    "kq-widget-popup-envelope-*",
    "kq-widget-popup-graph-*",
    "kq-widget-popup-historical-graph-*",
    "kq-widget-popup-ioboard-*",
    "kq-widget-popup-psychChart-*",
    "kq-widget-popup-table-*",
};

// The shell commands this shell grants. Of the file commands only the text-file write
// is granted, and no shell answers it: the pages write their files through the program's
// own `write_text_file`, which both shells answer and which takes only a path chosen in a
// save dialog. The rest of the file, image, menu, tray and path commands are not offered,
// since no page uses them.
constexpr std::array<std::string_view, 27> k_granted = {
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|version",
    "plugin:app|bundle_type",
    "plugin:dialog|ask",
    "plugin:dialog|confirm",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:fs|write_text_file",
    "plugin:webview|create_webview_window",
    "plugin:window|get_all_windows",
    "plugin:window|show",
    "plugin:window|set_focus",
    "plugin:window|is_maximized",
    "plugin:window|minimize",
    "plugin:window|maximize",
    "plugin:window|unmaximize",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|start_dragging",
    "plugin:window|close",
    "plugin:window|destroy",
    "plugin:window|title",
};

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one backtrack point: enough for "*" as the only wildcard.
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_shell_command(std::string_view command) { return command.starts_with("plugin:"); }

Result<void> check_shell_call(std::string_view key, std::string_view label, bool local_page) {
  const bool granted = std::find(k_granted.begin(), k_granted.end(), key) != k_granted.end();
  const bool window_covered =
      std::any_of(k_window_patterns.begin(), k_window_patterns.end(),
                  [&](std::string_view pattern) { return label_matches(pattern, label); });
  if (granted && window_covered && local_page) return {};
  return Err("Command " + std::string(key) + " not allowed by ACL");
}

Result<void> check_window_request(std::string_view label, std::string_view url) {
  if (label.empty()) return Err("a window needs a label");
  const bool label_ok = std::all_of(label.begin(), label.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '/' || c == ':';
  });
  if (!label_ok) {
    return Err("a window label may hold only letters, digits and the characters - _ / :");
  }
  const std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (path.find(':') != std::string_view::npos || path.starts_with("//") ||
      path.find('\\') != std::string_view::npos) {
    return Err("a window can only show the application's own pages");
  }
  return {};
}

}  // namespace corvane::platform
