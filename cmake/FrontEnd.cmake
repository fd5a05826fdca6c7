# The front end: `vite build` of ui/ into the build tree, re-run when a source of ui/
# changes. corvane_front_end(<out_var>) sets <out_var> to the folder to pack: the
# build output, or the stub pages when CORVANE_BUILD_UI is OFF.
set(CORVANE_UI_DIR ${PROJECT_SOURCE_DIR}/ui)

function(corvane_front_end out_var out_stamp)
  if(NOT CORVANE_BUILD_UI)
    file(GLOB stub_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/assets/stub/*)
    set(${out_var} ${PROJECT_SOURCE_DIR}/src/platform/assets/stub PARENT_SCOPE)
    set(${out_stamp} ${stub_files} PARENT_SCOPE)
    return()
  endif()
  find_program(CORVANE_NODE node REQUIRED)
  if(NOT EXISTS ${CORVANE_UI_DIR}/node_modules/vite/bin/vite.js)
    message(FATAL_ERROR "ui/node_modules is missing: ${bootstrap_hint}, or configure with -DCORVANE_BUILD_UI=OFF")
  endif()
  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS
    ${CORVANE_UI_DIR}/src/* ${CORVANE_UI_DIR}/public/*)
  set(dist ${CMAKE_BINARY_DIR}/ui-dist)
  add_custom_command(
    OUTPUT ${dist}/index.html
    COMMAND ${CORVANE_NODE} node_modules/vite/bin/vite.js build --logLevel warn
            --outDir ${dist} --emptyOutDir
    WORKING_DIRECTORY ${CORVANE_UI_DIR}
    DEPENDS ${ui_sources} ${CORVANE_UI_DIR}/index.html ${CORVANE_UI_DIR}/vite.config.ts
            ${PROJECT_SOURCE_DIR}/CMakeLists.txt
            ${CORVANE_UI_DIR}/package-lock.json ${CORVANE_UI_DIR}/tsconfig.json
    COMMENT "Building the front end with Vite"
    VERBATIM)
  set(${out_var} ${dist} PARENT_SCOPE)
  set(${out_stamp} ${dist}/index.html PARENT_SCOPE)
endfunction()
