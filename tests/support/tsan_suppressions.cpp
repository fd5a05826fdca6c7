// Linked into the test programs of a thread-sanitizer build.
//
// Asio releases its shared executor targets with a release decrement followed by an
// acquire fence; the sanitizer does not model fences and reports the delete that
// follows as a race with the decrement on the other thread.
extern "C" const char* __tsan_default_suppressions() {
  return "race:boost::asio::execution::detail::shared_target_executor::~shared_target_executor\n"
         "race:boost::asio::execution::detail::shared_target_executor::impl\n";
}
