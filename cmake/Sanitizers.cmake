# One sanitizer build per build tree: configure with -DCORVANE_SANITIZE=address or thread.
if(CORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(CORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # Asio's reference counts on std::atomic (of the executor an any_io_executor shares, among
  # others) drop with a release decrement and then an acquire fence, which the sanitizer
  # does not model: the delete that follows would be reported as a race with the other
  # thread's decrement. Without std::atomic Asio counts with Boost's own atomic count, whose
  # every step is acquire-release, which the sanitizer does see.
  add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC)
  add_link_options(-fsanitize=thread)
elseif(NOT CORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "CORVANE_SANITIZE must be empty, 'address' or 'thread'")
endif()
