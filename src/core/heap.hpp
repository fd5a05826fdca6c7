#pragma once
// How the process's heap gives memory back to the system.

namespace corvane {

// Keeps up to 64 MiB of freed memory at the top of each heap for reuse instead of
// handing it back at once, and serves blocks below 32 MiB from the heap. The live data road
// allocates and frees the same few hundred kilobytes with every burst of values; with the
// allocator's default, a burst could return those pages to the system and fault them in again on
// the next one. Called once at start-up, before any thread starts.
void keep_freed_heap_for_reuse();

// Hands back to the system the freed memory of every heap that the bound above would keep:
// for after rare large work (a groups file of a thousand devices), whose intermediates, freed
// by threads that may not allocate as much again, would otherwise stay in the process for good.
void give_back_freed_heap();

}  // namespace corvane
