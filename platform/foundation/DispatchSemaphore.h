#pragma once
#include "platform/foundation/Clock.h"

#include <memory>

namespace platform {

// A counting semaphore whose timed waits run on the Clock.
class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0);
    void signal();
    void wait();
    // True when obtained, false when the time-out passed first.
    bool wait(Clock::Duration timeout);
    bool wait(double seconds) { return wait(platform::seconds(seconds)); }

private:
    struct State;
    std::shared_ptr<State> s_;
};

}  // namespace platform
