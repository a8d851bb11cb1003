#pragma once
// Work a test leaves running fails it by name: Clock timers it scheduled and
// left waiting, blocks still queued on the main queue or on serial and
// concurrent queues, running animations. A TestEnvironment checks at its end,
// still in manual time, and the common test main after every test. Work
// already sent is let finish first (main-queue blocks run, background blocks
// are waited for, within a bound) while the test's state is still there;
// timers are never fired nor cancelled for the test: ending them is the
// test's own job (stop the service, release the object). What is left is
// taken out unrun and kept for the rest of the run, neither run nor
// destroyed, so that none of it reaches the next test.

#include "platform/foundation/Clock.h"

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// How long work already sent may take to finish at the end of a test.
inline constexpr std::chrono::milliseconds settleBound{5000};

// Runs the main queue's blocks and waits for background blocks until none is
// left or `bound` passes (call on the main thread).
void settleSentWork(std::chrono::milliseconds bound = settleBound);
// What is left running, with the Clock timers scheduled from `firstTimer` on
// ("" when nothing); when `take`, taken out unrun and kept.
std::string leftovers(platform::Clock::TimerId firstTimer, bool take);
std::string takeLeftovers(platform::Clock::TimerId firstTimer);

// What a leftover does: the test fails and the work is taken (the default),
// or, in a binary whose tests are not all clean yet, the test is named in a
// "[ LEFTOVER ]" line of its own and the work is left as it is.
enum class LeftoverPolicy { fail, report };
void setLeftoverPolicy(LeftoverPolicy policy);

// Meets what the running test left as the policy says, naming the test.
void checkLeftovers(platform::Clock::TimerId firstTimer);

// State a binary keeps around every test: made as the test starts, after the
// check's first timer is noted, and ended as it ends, before the check, so
// that what the state runs ends with it. One pair per binary.
void setAroundEveryTest(std::function<void()> start, std::function<void()> end);
struct AroundEveryTest {
    std::function<void()> start, end;
};
const AroundEveryTest& aroundEveryTest();

}  // namespace testsupport
