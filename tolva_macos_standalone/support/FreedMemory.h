#pragma once
// The heap's hold on memory the program has freed. A guest's media (frames,
// movies, their encoders) passes through hundreds of MB on many threads; the
// C library keeps what is freed in per-thread heaps and gives little of it
// back, so an idle kiosk would sit on the largest guest's memory.

namespace tolva {

// At most a few heaps for all threads, so that freed memory is used again by
// the next thread that asks (MALLOC_ARENA_MAX in the environment stands).
// Call before the program's threads start.
void limitHeapArenas();

// Gives the heap's free pages back to the system, on a background thread
// two seconds after the last request.
void releaseFreedMemory();

}  // namespace tolva
