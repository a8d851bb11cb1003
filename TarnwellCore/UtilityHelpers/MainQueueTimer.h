#pragma once
// Clock entries whose work runs on the main queue, kept by id so that their
// owner cancels them when it goes or no longer waits.

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PendingWork.h"

#include <functional>

namespace TarnwellCore {

// Runs block on the main queue once the Clock has moved on by `delay` seconds.
inline platform::Clock::TimerId afterOnMain(double delay, std::function<void()> block) {
    const platform::pending::TimerLabel label(&block.target_type());
    return platform::Clock::shared().scheduleAfter(platform::seconds(delay), [block = std::move(block)]() mutable {
        platform::DispatchQueue::main()->async(std::move(block));
    });
}

// Cancels the entry, if any, and clears its id.
inline void cancelTimer(platform::Clock::TimerId& timer) {
    if (timer) platform::Clock::shared().cancel(timer);
    timer = 0;
}

}  // namespace TarnwellCore
