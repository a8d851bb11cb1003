/*
 * Runs a countdown by scheduling all its ticks on the shared clock up front. Each tick hops from
 * the clock to the caller's queue, where validity is checked just before the action runs. Ticks
 * and queued blocks hold only weak references, so they do not keep the timer alive.
 */
#include "VorlapToolbox/RXTimer.h"

#include "platform/foundation/PendingWork.h"

#include <algorithm>

namespace VorlapToolbox {

std::shared_ptr<RXTimer> RXTimer::perform(int actionsBeforeEndDate, platform::Clock::TimePoint endDate,
                                          double increment, platform::DispatchQueuePtr queue, Action action) {
    std::shared_ptr<RXTimer> timer(new RXTimer());
    timer->action_ = std::move(action);
    timer->queue_ = std::move(queue);
    const int n = std::max(0, actionsBeforeEndDate);
    const std::weak_ptr<RXTimer> weak = timer;
    auto& clock = platform::Clock::shared();
    const platform::pending::TimerLabel label(&timer->action_.target_type());
    std::lock_guard lock(timer->m_);
    // With 3 actions and an increment of 0.5, left runs 3, 2, 1, 0 at 1.5, 1.0, 0.5 and 0 seconds
    // before endDate. A count of zero or less leaves just the final call.
    for (int left = n; left >= 0; --left) {
        const auto at = endDate - std::chrono::duration_cast<platform::Clock::Duration>(
                                      std::chrono::duration<double>(increment * left));
        timer->ids_.push_back(clock.schedule(at, [weak, left] {
            if (const auto self = weak.lock()) self->fire(left);
        }));
    }
    return timer;
}

RXTimer::~RXTimer() { invalidate(); }

void RXTimer::invalidate() {
    std::vector<platform::Clock::TimerId> ids;
    {
        std::lock_guard lock(m_);
        valid_ = false;
        // Taking the ids out under the lock lets cancel run without holding m_, and a repeated
        // call finds nothing to cancel.
        ids.swap(ids_);
    }
    for (const auto id : ids) platform::Clock::shared().cancel(id);
}

bool RXTimer::isValid() const {
    std::lock_guard lock(m_);
    return valid_;
}

void RXTimer::fire(int left) {
    const std::weak_ptr<RXTimer> weak = weak_from_this();
    queue_->async([weak, left] {
        const auto self = weak.lock();
        if (!self || !self->isValid()) return;
        self->action_(left);
    });
}

}  // namespace VorlapToolbox
