#pragma once
// The end of a test process, bounded: after the last test the work the tests
// sent and the threads they started get a bounded time to finish; what is
// still alive then is named, with the stacks of the threads still running.
// From there on a watchdog ends a process that has not exited in time (a
// thread joined at exit that never ends, a queue waiting on a dead loop),
// printing every thread's stack, instead of leaving it hanging.

#include "platform/foundation/Clock.h"

#include <sys/types.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

struct LiveThread {
    pid_t id;
    std::string name;
};
// The threads of this process, by /proc/self/task.
std::vector<LiveThread> liveThreads();
std::set<pid_t> liveThreadIds();

// Writes the stack of each thread (but the calling one) to stderr.
void printThreadStacks(const std::vector<LiveThread>& threads);

// Waits up to `bound` for the background blocks the tests sent, the global
// thread pool, the shared Clock's timers from `firstTimer` on and the
// threads started since `before` to end (call on the main thread, after the
// last test); idle pool threads, and threads a library started for itself,
// are let be. "" when all ended; else what is still alive, whose threads'
// stacks are printed.
std::string awaitEndOfTests(const std::set<pid_t>& before, platform::Clock::TimerId firstTimer,
                            std::chrono::milliseconds bound);

// A process still running `bound` after this call prints what it was given
// and the stack of every thread, and exits with code `exitCode`.
void watchExit(std::chrono::milliseconds bound, int exitCode);

}  // namespace testsupport
