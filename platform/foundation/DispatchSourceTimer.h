#pragma once
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// A one-shot or repeating timer on the Clock whose handler runs on a queue.
// Created suspended: schedule, set the handler, then resume.
class DispatchSourceTimer : public std::enable_shared_from_this<DispatchSourceTimer> {
public:
    static std::shared_ptr<DispatchSourceTimer> make(DispatchQueuePtr queue);
    ~DispatchSourceTimer();

    // First fire after `deadline`, then every `interval` when given.
    void schedule(Clock::Duration deadline, std::optional<Clock::Duration> interval = std::nullopt);
    void setEventHandler(std::function<void()> handler);
    void resume();
    void suspend();
    // No fire after cancel returns, unless its handler is already running.
    void cancel();
    bool isCancelled() const;

private:
    explicit DispatchSourceTimer(DispatchQueuePtr queue);
    struct State;
    static void arm(const std::shared_ptr<State>& s);
    std::shared_ptr<State> s_;
};

using DispatchSourceTimerPtr = std::shared_ptr<DispatchSourceTimer>;

}  // namespace platform
