// The idle benchmark's reference (bench/idle.sh): the least window of the console's own
// kind, a GTK 3 window holding one WebKitGTK view that shows a blank page, prepared for the
// machine as the console prepares its own. Prints "ready" once the page has loaded and runs
// until it is ended.
//
//   bench_blank_window     (needs a display: DISPLAY or WAYLAND_DISPLAY)

#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/webview/compat.hpp"

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("ready\n");
  std::fflush(stdout);
}

}  // namespace

int main() {
  corvane::platform::compat::prepare_environment();
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::fprintf(stderr, "bench_blank_window: no display\n");
    return 1;
  }
  // Both widgets belong to the window, which the main loop keeps until the end.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><head><title>Blank</title></head>"
                            "<body></body></html>",
                            nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
