#pragma once
// Limits how often a block runs on a queue: at most once per interval with the
// latest block of a burst running at the end of the interval
// (regularExecution), or once after a burst has been quiet for the interval
// (waitUntilEnd). Blocks never run inside throttle().

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/DispatchTimer.h"

#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class Throttler {
public:
    enum class IntervalBehavior { regularExecution, waitUntilEnd };
    using Block = std::function<void()>;

    Throttler(platform::DispatchQueuePtr queue, double interval, IntervalBehavior behavior);
    // Drops a pending run.
    ~Throttler();

    void throttle(Block block);
    // Notes the run time and runs the block asynchronously on the queue.
    void runNow(Block block);

    // Monotonic time of the last run, absent before the first.
    std::optional<platform::Clock::TimePoint> lastRun() const;
    const platform::DispatchQueuePtr& queue() const;
    double interval() const;
    IntervalBehavior behavior() const;

    Throttler(const Throttler&) = delete;
    Throttler& operator=(const Throttler&) = delete;

private:
    struct State;
    std::shared_ptr<State> s_;
};

}  // namespace tolva
