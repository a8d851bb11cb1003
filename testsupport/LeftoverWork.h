#pragma once
// Work a test leaves running ends with it. After every test (the common test
// main asks) blocks still queued or running on background queues after a
// bounded wait, main-queue blocks not yet run, running animations and Clock
// timers the test scheduled fail that test by name, and are ended so that
// the next test starts with none. A TestEnvironment ends the Clock timers
// scheduled in its life before it puts the clock back (in real time they
// would fire at once) and notes them for the check.

#include <chrono>
#include <string>

namespace testsupport {

// How long background queues may take to drain after a test.
inline constexpr std::chrono::milliseconds leftoverDrainTimeout{3000};

// Marks the start of a test: Clock timers scheduled from now on are its.
void beginTest();
// Ends the work left running since beginTest() (waiting up to `drain` for
// background queues first) and tells what it was; empty when none.
std::string endLeftoverWork(std::chrono::milliseconds drain = leftoverDrainTimeout);
// Fails the running test, naming it, when it left work running.
void checkLeftoverWork(std::chrono::milliseconds drain = leftoverDrainTimeout);

}  // namespace testsupport
