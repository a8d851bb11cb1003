/*
 * Hands one holder slot to competing callers through a mutex-guarded state and a first-in,
 * first-out queue. A caller that finds the slot free is answered at once through its queue;
 * otherwise it waits until a release or its own timer takes it off the list. Whoever removes a
 * waiter under the lock gives the answer, so a waiter hears at most one result. Callbacks are
 * dispatched outside the lock.
 */
#include "dslr/TarnwellCommandGate.h"

#include <algorithm>

namespace tolva {

TarnwellCommandGate::TarnwellCommandGate() : state_(std::make_shared<State>()) {}

TarnwellCommandGate::~TarnwellCommandGate() {
    std::deque<std::shared_ptr<Waiter>> left;
    {
        std::lock_guard lock(state_->m);
        left.swap(state_->waiting);
    }
    for (const auto& w : left) platform::Clock::shared().cancel(w->timer);
}

void TarnwellCommandGate::acquire(platform::Clock::Duration timeout, platform::DispatchQueuePtr queue,
                                  std::function<void(bool)> granted) {
    auto waiter = std::make_shared<Waiter>(Waiter{std::move(granted), std::move(queue), 0});
    std::unique_lock lock(state_->m);
    if (!state_->held) {
        state_->held = true;
        lock.unlock();
        waiter->queue->async([waiter] { waiter->granted(true); });
        return;
    }
    state_->waiting.push_back(waiter);
    // Scheduled under the lock, so a release cannot miss the timer's id.
    std::weak_ptr<State> weak = state_;
    std::weak_ptr<Waiter> weakWaiter = waiter;
    waiter->timer = platform::Clock::shared().scheduleAfter(timeout, [weak, weakWaiter] {
        const auto state = weak.lock();
        const auto w = weakWaiter.lock();
        if (!state || !w) return;
        {
            std::lock_guard lock(state->m);
            const auto it = std::find(state->waiting.begin(), state->waiting.end(), w);
            // Not in the list means the waiter was already taken off it, for instance by a release
            // that answers true.
            if (it == state->waiting.end()) return;
            state->waiting.erase(it);
        }
        w->queue->async([w] { w->granted(false); });
    });
}

void TarnwellCommandGate::release() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(state_->m);
        if (state_->waiting.empty()) {
            state_->held = false;
            return;
        }
        // The gate stays held during a handover, so a new caller cannot get in ahead of the
        // waiter.
        next = state_->waiting.front();
        state_->waiting.pop_front();
    }
    platform::Clock::shared().cancel(next->timer);
    next->queue->async([next] { next->granted(true); });
}

bool TarnwellCommandGate::isHeld() const {
    std::lock_guard lock(state_->m);
    return state_->held;
}

}  // namespace tolva
