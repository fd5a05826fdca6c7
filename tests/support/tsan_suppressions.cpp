// Linked into the console and the test programs of a thread-sanitizer build, and into
// nothing else.
//
// Nothing of Asio is dropped here: the thread build has Asio count its references with
// Boost's own atomic count (cmake/Sanitizers.cmake), which the sanitizer models, so a race
// or a use after free under an Asio frame is reported like any other.
//
// GLib and GIO, as the system ships them, are not built with the sanitizer: what their
// own threads (the "gdbus" worker of the Secret Service client) do is invisible to it
// apart from the allocator, so their memory handed between threads under GLib's own
// locks shows up as races. A report with a frame of either library anywhere, in either
// access's stack or in the stack that created either thread, is dropped.
//
// What that hides: in the test programs, which run no GTK, little beyond the Secret
// Service client's calls. In a thread-built windowed console it is much more: every GTK
// callback (window events, the web view's messages to the back end) runs under
// g_main_context_dispatch, so any race between the GTK thread and the back end is dropped
// too. Only races among the back end's own threads (workers, network, blocking pool) with
// no GLib frame in them are reported there; this build does not check the GTK side.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so.0\n"
         "race:libgio-2.0.so.0\n";
}
