#pragma once
// What is kept for the whole process (a shared queue's thread, a device
// library's event thread) ends as the program's or a test run's main ends,
// before static objects go, so that no thread of the program outlives main.

#include <chrono>
#include <functional>

namespace platform {

using EndOfProcessDeadline = std::chrono::steady_clock::time_point;

// Registers how a part kept for the process ends; it is given the time by
// which it has to have ended (what has not stays running).
void atEndOfProcess(std::function<void(EndOfProcessDeadline)> end);

// Runs the registered ends once each, newest first, within `timeout` in all
// (call on the main thread). Parts registered later end at a later call.
void endProcessWork(std::chrono::milliseconds timeout);

}  // namespace platform
