#pragma once
// Waits that end on a positive event instead of a fixed time: a block queued
// behind what a queue already holds has run.

#include "platform/foundation/DispatchQueue.h"
#include "testsupport/MainLoop.h"

#include <QSemaphore>
#include <memory>

namespace testdrain {

// Runs what is queued on the queue so far; false after timeoutMs of real time
// (a bound for hangs only: a loaded machine takes seconds for a movie's work).
inline bool drain(const platform::DispatchQueuePtr& queue, int timeoutMs = 60000) {
    auto done = std::make_shared<QSemaphore>();
    queue->async([done] { done->release(); });
    return testsupport::spinUntil([&] { return done->available() > 0; }, timeoutMs);
}

// The main queue, a few rounds: blocks it runs may queue more on it.
inline bool drainMain(int rounds = 3) {
    bool ok = true;
    for (int i = 0; i < rounds; ++i) ok = drain(platform::DispatchQueue::main()) && ok;
    return ok;
}

}  // namespace testdrain
