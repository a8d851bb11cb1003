#pragma once
#include <functional>

namespace testsupport {

// Processes main-thread events until pred() holds or timeoutMs of real time
// pass (a failure bound only; behaviour in time is tested with the Clock).
bool spinUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

// Processes main-thread events for the given real time.
void spinFor(int ms);

// Runs the main queue's blocks, those they send included, until none is
// waiting; false when some still are after timeoutMs (a failure bound).
bool drainMainQueue(int timeoutMs = 10000);

}  // namespace testsupport
