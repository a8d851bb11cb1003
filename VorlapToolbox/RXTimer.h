#pragma once
// A countdown timer: `actions` calls before an end date, one every
// `increment` seconds, the last one at the end date itself. Each call gets the
// number of whole increments left (actions first, 0 last) and runs on the
// given queue. Time comes from platform::Clock. Invalidating (or releasing the
// last handle) stops calls that have not started yet.

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace VorlapToolbox {

class RXTimer : public std::enable_shared_from_this<RXTimer> {
public:
    using Action = std::function<void(int left)>;

    static std::shared_ptr<RXTimer> perform(int actionsBeforeEndDate, platform::Clock::TimePoint endDate,
                                            double increment, platform::DispatchQueuePtr queue, Action action);
    ~RXTimer();

    void invalidate();
    bool isValid() const;

    RXTimer(const RXTimer&) = delete;
    RXTimer& operator=(const RXTimer&) = delete;

private:
    RXTimer() = default;
    void fire(int left);

    mutable std::mutex m_;
    bool valid_ = true;
    Action action_;
    platform::DispatchQueuePtr queue_;
    std::vector<platform::Clock::TimerId> ids_;
};

using RXTimerPtr = std::shared_ptr<RXTimer>;

}  // namespace VorlapToolbox
