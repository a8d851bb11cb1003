#pragma once
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"

#include <functional>
#include <memory>

namespace platform {

// Counts outstanding work; notify blocks run once the count returns to zero.
class DispatchGroup {
public:
    DispatchGroup();
    void enter();
    void leave();
    // Runs block on queue when the group is (or next becomes) empty.
    void notify(const DispatchQueuePtr& queue, std::function<void()> block);
    void wait();
    // True when the group emptied before the time-out.
    bool wait(Clock::Duration timeout);
    bool wait(double seconds) { return wait(platform::seconds(seconds)); }
    // Runs block on queue inside the group.
    void async(const DispatchQueuePtr& queue, std::function<void()> block);
    long count() const;

private:
    struct State;
    std::shared_ptr<State> s_;
};

}  // namespace platform
