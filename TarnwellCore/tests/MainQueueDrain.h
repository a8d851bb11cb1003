#pragma once
// Waiting for the main queue to work off what it was given.

#include "platform/foundation/DispatchQueue.h"
#include "testsupport/MainLoop.h"

#include <atomic>
#include <memory>

namespace transporttest {

// Runs the main queue up to a marker posted now: what was posted before has run.
inline bool drainMainQueue() {
    auto reached = std::make_shared<std::atomic<bool>>(false);
    platform::DispatchQueue::main()->async([reached] { *reached = true; });
    return testsupport::spinUntil([&] { return reached->load(); });
}

}  // namespace transporttest
