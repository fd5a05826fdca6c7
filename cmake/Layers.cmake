# How the layers are kept one way (checked by the ctest test layers_point_one_way):
# which area may include which is written once, in the table of
# tests/layers/check_layers.py (a new area is added there, and to the area lists of
# src/CMakeLists.txt and tests/CMakeLists.txt). An area also names the headers other
# areas may include, its public face, with
#   corvane_public_headers(corvane_<area> <header>...)
# and every other header of the folder is private to it.
function(corvane_public_headers target)
  target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/src
    FILES ${ARGN})
endfunction()
