#include "support/Throttler.h"

#include "platform/foundation/PendingWork.h"

#include <mutex>

namespace tolva {

// Shared with the pending timer's handler, which holds it weakly. The lock
// guards lastRun and timer against throttle() on the caller's thread racing a
// timer firing on the queue.
struct Throttler::State {
    std::mutex mutex;
    std::optional<platform::Clock::TimePoint> lastRun;
    DispatchTimerPtr timer;
    platform::DispatchQueuePtr queue;
    double interval = 0;
    IntervalBehavior behavior = IntervalBehavior::waitUntilEnd;

    // Called with the mutex held.
    void runNowLocked(Block block) {
        lastRun = platform::Clock::shared().now();
        queue->async(std::move(block));
    }

    // Called with the mutex held.
    void scheduleLocked(double after, Block block, const std::shared_ptr<State>& self) {
        if (timer) timer->cancel();
        timer = DispatchTimer::make(queue);
        std::weak_ptr<State> weak = self;
        const platform::pending::TimerLabel label(&block.target_type());
        timer->schedule(after, false, [weak, block = std::move(block)](const DispatchTimerPtr& fired) {
            auto state = weak.lock();
            if (!state) return;
            std::lock_guard lock(state->mutex);
            // A timer replaced while its firing waited for the lock is stale.
            if (!fired || fired != state->timer) return;
            state->runNowLocked(block);
        });
    }
};

Throttler::Throttler(platform::DispatchQueuePtr queue, double interval, IntervalBehavior behavior)
    : s_(std::make_shared<State>()) {
    s_->queue = std::move(queue);
    s_->interval = interval;
    s_->behavior = behavior;
}

Throttler::~Throttler() {
    std::lock_guard lock(s_->mutex);
    if (s_->timer) s_->timer->cancel();
    s_->timer.reset();
}

void Throttler::throttle(Block block) {
    std::lock_guard lock(s_->mutex);
    if (s_->behavior == IntervalBehavior::waitUntilEnd) {
        s_->scheduleLocked(s_->interval, std::move(block), s_);
        return;
    }
    if (!s_->lastRun) {
        s_->runNowLocked(std::move(block));
        return;
    }
    const double elapsed = platform::toSeconds(platform::Clock::shared().now() - *s_->lastRun);
    if (s_->interval <= elapsed) {
        s_->runNowLocked(std::move(block));
        return;
    }
    s_->scheduleLocked(s_->interval - elapsed, std::move(block), s_);
}

void Throttler::runNow(Block block) {
    std::lock_guard lock(s_->mutex);
    s_->runNowLocked(std::move(block));
}

std::optional<platform::Clock::TimePoint> Throttler::lastRun() const {
    std::lock_guard lock(s_->mutex);
    return s_->lastRun;
}

const platform::DispatchQueuePtr& Throttler::queue() const { return s_->queue; }
double Throttler::interval() const { return s_->interval; }
Throttler::IntervalBehavior Throttler::behavior() const { return s_->behavior; }

}  // namespace tolva
