#pragma once
// Work a test leaves running ends with it. After every test (the common test
// main asks) background queues get a bounded time to drain, while the
// main-queue blocks sent meanwhile run; then blocks still queued or running
// on background queues, main-queue blocks still sent again and again and
// running animations fail that test by name. They, and the Clock timers the
// test scheduled and left waiting (named in a "[ LEFTOVER ]" line), are
// ended so that the next test starts with none. A TestEnvironment ends the Clock timers
// scheduled in its life before it puts the clock back (in real time they
// would fire at once) and notes them for the check.

#include <chrono>
#include <string>

namespace testsupport {

// How long background queues may take to drain after a test.
inline constexpr std::chrono::milliseconds leftoverDrainTimeout{3000};

// Marks the start of a test: Clock timers scheduled from now on are its.
void beginTest();
// What a test left: work still running, and Clock timers still waiting
// (each empty when none).
struct Leftovers {
    std::string running;
    std::string timers;
};
// Ends the work left running since beginTest() (letting queues drain for up
// to `drain` first) and tells what it was.
Leftovers endLeftoverWork(std::chrono::milliseconds drain = leftoverDrainTimeout);
// Fails the running test, naming it, when it left work running; names it in
// a line of its own when it left timers.
void checkLeftoverWork(std::chrono::milliseconds drain = leftoverDrainTimeout);

}  // namespace testsupport
