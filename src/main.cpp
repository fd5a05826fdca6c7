#include <cstdio>

#include "core/sqlite.hpp"
#include "corvane/version.hpp"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("%s %s\n", corvane::k_product_name, corvane::k_version);
  std::printf("%s\n", corvane::sql_engine_version().c_str());
  return 0;
}
