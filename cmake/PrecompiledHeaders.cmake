# The library headers nearly every file includes (the common standard headers, Asio's
# coroutine support, the JSON library, fmt), parsed once per build tree into one
# precompiled header that all our targets share; the tests' one adds GoogleTest. Parsing
# them was about a third of a typical file's compile.
#
# A target shares it when it was given corvane_warnings (our own code) and its flags match
# the precompiled header's: GCC refuses a precompiled header when a macro it could depend
# on differs, and -Werror=invalid-pch turns that refusal into an error instead of a
# silently slower build. -DCORVANE_PRECOMPILED_HEADERS=OFF builds without, which also shows
# a file that leans on the precompiled header for an include of its own.
option(CORVANE_PRECOMPILED_HEADERS "Share precompiled library headers between our targets" ON)

set(CORVANE_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstring> <deque>
  <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span> <string>
  <string_view> <system_error> <unordered_map> <utility> <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/bind_cancellation_slot.hpp> <boost/asio/cancellation_signal.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/experimental/awaitable_operators.hpp>
  <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/ssl/context.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp>
  <fmt/format.h> <nlohmann/json.hpp>)

# Targets of ours whose flags differ from the shared header's: the asset packer links
# neither fmt nor Asio.
set(CORVANE_PCH_SKIP corvane_pack_assets)

function(corvane_collect_targets dir out_var)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    corvane_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level CMakeLists, when every target exists.
function(corvane_share_precompiled_headers)
  if(NOT CORVANE_PRECOMPILED_HEADERS)
    return()
  endif()
  set(pch_dir ${CMAKE_BINARY_DIR}/precompiled)
  # Written only when its content differs, so that a re-run of CMake (a file added to a
  # CMakeLists) does not make the shared headers, and with them every object, out of date.
  file(CONFIGURE OUTPUT ${pch_dir}/empty.cpp CONTENT "")
  # The owners: one empty file each, with the flags every user has.
  add_library(corvane_pch OBJECT ${pch_dir}/empty.cpp)
  target_link_libraries(corvane_pch PRIVATE corvane_asio fmt::fmt nlohmann_json::nlohmann_json
    OpenSSL::SSL)
  target_precompile_headers(corvane_pch PRIVATE ${CORVANE_PCH_HEADERS})
  corvane_warnings(corvane_pch)
  if(TARGET GTest::gtest)
    add_library(corvane_test_pch OBJECT ${pch_dir}/empty.cpp)
    target_link_libraries(corvane_test_pch PRIVATE corvane_asio fmt::fmt
      nlohmann_json::nlohmann_json OpenSSL::SSL GTest::gtest)
    target_precompile_headers(corvane_test_pch PRIVATE ${CORVANE_PCH_HEADERS} <gtest/gtest.h>)
    corvane_warnings(corvane_test_pch)
    target_compile_options(corvane_test_pch PRIVATE ${CORVANE_TEST_OPTIMIZATION})
  endif()

  corvane_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(own ${target} CORVANE_OWN_CODE)
    if(NOT own OR target IN_LIST CORVANE_PCH_SKIP OR target MATCHES "^corvane(_test)?_pch$")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links AND "GTest::gtest" IN_LIST links)
      target_precompile_headers(${target} REUSE_FROM corvane_test_pch)
    else()
      target_precompile_headers(${target} REUSE_FROM corvane_pch)
    endif()
    target_compile_options(${target} PRIVATE -Werror=invalid-pch)
  endforeach()
endfunction()
