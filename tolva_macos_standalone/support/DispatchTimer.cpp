/*
 * Wraps a dispatch source timer that is created with the object, armed by schedule() and cancelled
 * on release. The object must be owned by a shared_ptr, as make() ensures, because schedule()
 * takes a weak pointer to itself.
 */
#include "support/DispatchTimer.h"

#include "platform/foundation/PendingWork.h"

#include <chrono>

namespace tolva {

std::shared_ptr<DispatchTimer> DispatchTimer::make(platform::DispatchQueuePtr queue) {
    // Plain new, because make_shared cannot reach the private constructor.
    return std::shared_ptr<DispatchTimer>(new DispatchTimer(std::move(queue)));
}

DispatchTimer::DispatchTimer(platform::DispatchQueuePtr queue)
    : queue_(std::move(queue)), source_(platform::DispatchSourceTimer::make(queue_)) {}

DispatchTimer::~DispatchTimer() { source_->cancel(); }

platform::Clock::Duration DispatchTimer::leeway(double seconds) {
    // 2.5 s gives 250 ms; 0.005 s gives half a millisecond, cut to 0.
    const auto ms = static_cast<long long>(seconds / 10.0 * 1000.0);
    return std::chrono::milliseconds(ms > 0 ? ms : 0);
}

void DispatchTimer::schedule(double seconds, bool repeats, Handler handler) {
    const auto interval = platform::seconds(seconds);
    // Taken before the handler is moved from below, while it still knows its target's type.
    const platform::pending::TimerLabel label(&handler.target_type());
    source_->schedule(interval, repeats ? std::optional(interval) : std::nullopt);
    // The handler holds the timer weakly: it neither keeps it alive nor runs
    // after its release (the release cancels the source first).
    std::weak_ptr<DispatchTimer> weak = weak_from_this();
    source_->setEventHandler([weak, handler = std::move(handler)] {
        if (handler) handler(weak.lock());
    });
    // Resumed last, once deadline and handler are set.
    source_->resume();
}

void DispatchTimer::cancel() { source_->cancel(); }

}  // namespace tolva
