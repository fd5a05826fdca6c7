#include "platform/webview/compat.hpp"

#include <cstdlib>
#include <cstring>

namespace corvane::platform::compat {

void prepare_environment() {
  // The DMA-BUF renderer (default since 2.42) needs a GPU-backed EGL display; on Xvfb,
  // in virtual machines and on some Nvidia drivers the page stays blank without it.
  const char* display = std::getenv("DISPLAY");
  const bool no_wayland = std::getenv("WAYLAND_DISPLAY") == nullptr;
  if (display && no_wayland) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace corvane::platform::compat
