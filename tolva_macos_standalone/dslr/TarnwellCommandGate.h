#pragma once
// A one-holder gate for camera command chains that never blocks a thread:
// a waiting chain is told on its queue when the gate is its, or that it gave
// up after its time on the platform Clock. Waiters are served in order.

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tolva {

class TarnwellCommandGate {
public:
    TarnwellCommandGate();
    ~TarnwellCommandGate();

    // `granted(true)` on `queue` once the gate is the caller's (release it
    // exactly once then), or `granted(false)` once `timeout` passed first.
    void acquire(platform::Clock::Duration timeout, platform::DispatchQueuePtr queue, std::function<void(bool)> granted);
    // Hands the gate to the next waiter, or frees it.
    void release();
    bool isHeld() const;

private:
    struct Waiter {
        std::function<void(bool)> granted;
        platform::DispatchQueuePtr queue;
        platform::Clock::TimerId timer = 0;
    };
    struct State {
        std::mutex m;
        bool held = false;
        std::deque<std::shared_ptr<Waiter>> waiting;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tolva
