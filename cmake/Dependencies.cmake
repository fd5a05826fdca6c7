# Everything here comes from Debian 12 packages that scripts/bootstrap installs.
set(bootstrap_hint "run scripts/bootstrap (as root) to install the build dependencies")

find_package(Threads REQUIRED)
# Every file compiles with -pthread, as the GTK and libsecret flags have it anyway: one set
# of macros for all, which the shared precompiled header needs.
add_compile_options(-pthread)
find_package(Boost 1.81.0 EXACT CONFIG)
if(NOT Boost_FOUND)
  message(FATAL_ERROR "Boost 1.81 (libboost1.81-dev) was not found: ${bootstrap_hint}")
endif()
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(ZLIB REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)

# Asio with C++20 coroutines; Beast for the loopback bridge. Asio's own implementation is
# compiled once (src/core/asio_impl.cpp, src/mqtt/asio_ssl_impl.cpp) instead of inline in
# every file that includes it.
add_library(corvane_asio INTERFACE)
target_link_libraries(corvane_asio INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(corvane_asio INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_DISABLE_BOOST_COROUTINE
  BOOST_ASIO_SEPARATE_COMPILATION)

if(CORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
