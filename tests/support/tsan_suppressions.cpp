// Linked into the console and the test programs of a thread-sanitizer build, and into
// nothing else.
//
// Asio releases its shared executor targets with a release decrement followed by an
// acquire fence; the sanitizer does not model fences and reports the delete that
// follows as a race with the decrement on the other thread.
//
// GLib and GIO, as the system ships them, are not built with the sanitizer: what their
// own threads (the "gdbus" worker of the Secret Service client) do is invisible to it
// apart from the allocator, so their memory handed between threads under GLib's own
// locks shows up as races. A report with a frame of either library is dropped; races
// of our own code that involve no GLib call are still reported.
extern "C" const char* __tsan_default_suppressions() {
  return "race:boost::asio::execution::detail::shared_target_executor::~shared_target_executor\n"
         "race:boost::asio::execution::detail::shared_target_executor::impl\n"
         "race:libglib-2.0.so.0\n"
         "race:libgio-2.0.so.0\n";
}
