#include <cstdio>

#include "corvane/version.hpp"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("%s %s\n", corvane::k_product_name, corvane::k_version);
  return 0;
}
