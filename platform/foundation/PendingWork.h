#pragma once
// The process-wide work still pending, counted and ended for the end of a
// test, so that none outlives it.

#include "platform/foundation/Clock.h"

#include <cstddef>

namespace platform::pending {

// The id the Clock's next entry gets.
Clock::TimerId nextTimerId();
// Removes every Clock entry still waiting from id `first` on; their number.
std::size_t cancelTimersFrom(Clock::TimerId first);

// Blocks sent to serial and concurrent queues not finished yet.
long backgroundBlockCount();
// Blocks sent with async to the main queue that have not run yet.
long mainBlockCount();
// Drops those blocks unrun (blocks sent with sync still run); their number.
// Call on the main thread.
long dropMainBlocks();

}  // namespace platform::pending
