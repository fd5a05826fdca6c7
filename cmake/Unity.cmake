# Unity units: the files of one of our libraries are compiled up to sixteen at a time as one
# unit. Most of a file's compile is generating the code of the templates it uses (coroutine
# frames, the JSON library, the record codecs), which its neighbours use too, and every unit
# generates its own copy: of the code a whole build generates, about half was such copies.
# Measured on a whole build with its tests (CPU of all compiles): four area files and three
# test files to a unit cost 4,160 s, eight and six 3,510 s, sixteen and twelve 3,300 s, with
# no unit over 75 s. A file that is heavy on its own (15 s or more of CPU at -O3) stays alone,
# so that no unit becomes the long pole of the build; so do the command table's record
# readers, which share nothing with each other and cost more together than apart.
# -DCORVANE_UNITY_BUILD=OFF compiles every file alone (a quicker rebuild after an edit of one
# file), which also shows a file that leans on its neighbour for an include.
#
# One unit reads its files in a row, so the files of a folder must not define the same
# internal name twice; scripts/check-naming reads each folder as one unit and says so.
option(CORVANE_UNITY_BUILD "Compile our files up to sixteen at a time as one unit" ON)

set(CORVANE_UNITY_ALONE
  src/app/bridge/bridge_http.cpp
  src/app/bridge/bridge_server.cpp
  src/app/bridge/bridge_session.cpp
  src/auth/transport.cpp
  src/history/history_query_commands.cpp
  src/history/server_history_import.cpp
  src/host/record_readers_devices.cpp
  src/host/record_readers_groups.cpp
  src/host/record_readers_history.cpp
  src/host/record_readers_layouts.cpp
  src/host/record_readers_trend.cpp
  src/host/record_readers_users.cpp
  src/sessions/device_session_loop.cpp
  src/trend/device_trend_export.cpp
  src/trend/trend_log_commands.cpp
  src/trend_server/trend_server_requests.cpp)

# Compiles `target`'s files `batch` at a time, leaving out the heavy ones listed above.
function(corvane_unity_build target batch)
  if(NOT CORVANE_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  # GCC takes the files a unit includes for headers, and warns of every type of theirs that
  # uses one of the anonymous namespace.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} OUTPUT_VARIABLE full)
    cmake_path(RELATIVE_PATH full BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
    if(relative IN_LIST CORVANE_UNITY_ALONE)
      set_source_files_properties(${full} DIRECTORY ${dir} PROPERTIES
        SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Called once at the end of the top-level CMakeLists, when every target exists: each of our
# libraries sixteen files at a time (the tests set their own batch in corvane_add_test).
function(corvane_unity_libraries)
  corvane_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(own ${target} CORVANE_OWN_CODE)
    get_target_property(type ${target} TYPE)
    if(own AND type STREQUAL "STATIC_LIBRARY")
      corvane_unity_build(${target} 16)
    endif()
  endforeach()
endfunction()
