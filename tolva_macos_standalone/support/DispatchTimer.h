#pragma once
// A one-shot or repeating timer whose handler runs on a dispatch queue. The
// timer stops when it is cancelled or released.

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchSourceTimer.h"

#include <functional>
#include <memory>

namespace tolva {

class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
public:
    // The handler receives the timer, or null when it is already being released.
    using Handler = std::function<void(const std::shared_ptr<DispatchTimer>&)>;

    static std::shared_ptr<DispatchTimer> make(platform::DispatchQueuePtr queue);
    ~DispatchTimer();

    // Arms the timer; each timer is scheduled once. Fires after `seconds`,
    // then every `seconds` when repeating.
    void schedule(double seconds, bool repeats, Handler handler);
    void cancel();

    const platform::DispatchQueuePtr& queue() const { return queue_; }
    // A tenth of the interval, whole milliseconds (none under 10 ms). The
    // Clock fires on the deadline itself, which is inside this window.
    static platform::Clock::Duration leeway(double seconds);

    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

private:
    explicit DispatchTimer(platform::DispatchQueuePtr queue);
    platform::DispatchQueuePtr queue_;
    platform::DispatchSourceTimerPtr source_;
};

using DispatchTimerPtr = std::shared_ptr<DispatchTimer>;

}  // namespace tolva
