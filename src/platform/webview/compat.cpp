#include "platform/webview/compat.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <glib.h>

namespace corvane::platform::compat {

void prepare_environment() {
  // The DMA-BUF renderer (default since 2.42) needs a GPU-backed EGL display; on Xvfb,
  // in virtual machines and on some Nvidia drivers the page stays blank without it.
  const char* display = std::getenv("DISPLAY");
  const bool no_wayland = std::getenv("WAYLAND_DISPLAY") == nullptr;
  if (display && no_wayland) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

void prepare_context(WebKitWebContext* context) {
  const char* const* names = g_get_language_names();
  const std::string_view first = names && names[0] ? names[0] : "C";
  const bool plain = first == "C" || first.starts_with("C.") || first == "POSIX";
  if (!plain) return;
  const char* const languages[] = {"en-US", nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
}

}  // namespace corvane::platform::compat
