#include "core/heap.hpp"

#include <malloc.h>

namespace corvane {

void keep_freed_heap_for_reuse() {
  // The allocator raises both bounds by itself once a large block has come and gone,
  // up to these; fixing one turns that off, so both are fixed at that ceiling (else
  // every batch text above 128 KiB would be mapped and unmapped anew).
  constexpr int k_own_mapping_bytes = 32 << 20;
  constexpr int k_keep_bytes = 2 * k_own_mapping_bytes;
  mallopt(M_MMAP_THRESHOLD, k_own_mapping_bytes);
  mallopt(M_TRIM_THRESHOLD, k_keep_bytes);
}

void give_back_freed_heap() { malloc_trim(0); }

}  // namespace corvane
