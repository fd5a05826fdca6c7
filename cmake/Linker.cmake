# Our binaries are linked with lld where the compiler can use it: each test binary pulls
# most of the back end's static libraries in, and the default linker spent several
# seconds on each, on one core, at the end of the build.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld CORVANE_HAS_LLD)
if(CORVANE_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()
