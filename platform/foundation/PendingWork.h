#pragma once
// The process-wide work still pending, for the end of a test: counted, and
// taken out unrun.

#include "platform/foundation/Clock.h"

#include <functional>
#include <utility>
#include <vector>

namespace platform::pending {

// The id the shared Clock's next entry gets.
Clock::TimerId nextTimerId();
// Takes every entry of the shared Clock still waiting whose id is `first` or
// later out of it, unrun: their deadlines and functions.
std::vector<std::pair<Clock::TimePoint, std::function<void()>>> takeTimersFrom(Clock::TimerId first);
// The deadlines of those entries, left waiting.
std::vector<Clock::TimePoint> timerDeadlinesFrom(Clock::TimerId first);

// Blocks sent to serial and concurrent queues not finished yet.
long backgroundBlockCount();
// Blocks sent with async to the main queue that have not run yet.
long mainBlockCount();
// Takes those blocks out unrun; their events then run nothing.
std::vector<std::function<void()>> takeMainBlocks();

}  // namespace platform::pending
