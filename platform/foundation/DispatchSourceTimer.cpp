/*
 * Fires a handler on a queue, once or at a repeating interval, driven by entries on the shared
 * clock. schedule() stores the times and resume() starts the timer, in either order; arm() then
 * replaces the clock entry. When that entry runs, it works out the next deadline, re-arms if the
 * timer repeats, and posts the handler to the queue. A mutex guards the state, which the entries
 * and posted blocks hold only weakly.
 */
#include "platform/foundation/DispatchSourceTimer.h"

#include "platform/foundation/PendingWork.h"

#include <mutex>

namespace platform {

struct DispatchSourceTimer::State {
    std::mutex mutex;
    DispatchQueuePtr queue;
    std::function<void()> handler;
    std::optional<Clock::TimePoint> nextFire;
    std::optional<Clock::Duration> interval;
    Clock::TimerId timerId = 0;
    const std::type_info* label = nullptr;  // names the Clock entries (a wrapper's work)
    std::uint64_t generation = 0;  // bumped on every re-arm, stale fires are ignored
    bool running = false;
    bool cancelled = false;
};

std::shared_ptr<DispatchSourceTimer> DispatchSourceTimer::make(DispatchQueuePtr queue) {
    return std::shared_ptr<DispatchSourceTimer>(new DispatchSourceTimer(std::move(queue)));
}

DispatchSourceTimer::DispatchSourceTimer(DispatchQueuePtr queue) : s_(std::make_shared<State>()) {
    s_->queue = std::move(queue);
}

DispatchSourceTimer::~DispatchSourceTimer() { cancel(); }

void DispatchSourceTimer::schedule(Clock::Duration deadline, std::optional<Clock::Duration> interval) {
    std::lock_guard lock(s_->mutex);
    if (const auto* work = pending::TimerLabel::current()) s_->label = work;
    s_->nextFire = Clock::shared().now() + deadline;
    s_->interval = interval;
    arm(s_);
}

void DispatchSourceTimer::setEventHandler(std::function<void()> handler) {
    std::lock_guard lock(s_->mutex);
    s_->handler = std::move(handler);
}

void DispatchSourceTimer::resume() {
    std::lock_guard lock(s_->mutex);
    if (s_->cancelled || s_->running) return;
    if (const auto* work = pending::TimerLabel::current()) s_->label = work;
    s_->running = true;
    arm(s_);
}

void DispatchSourceTimer::suspend() {
    std::lock_guard lock(s_->mutex);
    // The next deadline and interval are kept, so resume() picks up the old deadline even if it
    // has passed by then.
    s_->running = false;
    ++s_->generation;
    if (s_->timerId) Clock::shared().cancel(s_->timerId);
    s_->timerId = 0;
}

void DispatchSourceTimer::cancel() {
    std::lock_guard lock(s_->mutex);
    s_->cancelled = true;
    s_->running = false;
    ++s_->generation;
    if (s_->timerId) Clock::shared().cancel(s_->timerId);
    s_->timerId = 0;
    // Drops the timer's hold on whatever the handler captured.
    s_->handler = nullptr;
}

bool DispatchSourceTimer::isCancelled() const {
    std::lock_guard lock(s_->mutex);
    return s_->cancelled;
}

// Called with the mutex held.
void DispatchSourceTimer::arm(const std::shared_ptr<State>& s) {
    // Cancelling the clock entry can come too late if its callback is already waiting for the
    // mutex; the new generation turns that callback away.
    ++s->generation;
    if (s->timerId) Clock::shared().cancel(s->timerId);
    s->timerId = 0;
    if (!s->running || s->cancelled || !s->nextFire) return;
    const auto gen = s->generation;
    std::weak_ptr<State> weak = s;
    const pending::TimerLabel label(s->label ? s->label : s->handler ? &s->handler.target_type() : nullptr);
    s->timerId = Clock::shared().schedule(*s->nextFire, [weak, gen] {
        auto st = weak.lock();
        if (!st) return;
        std::lock_guard lock(st->mutex);
        if (gen != st->generation || !st->running) return;
        st->timerId = 0;
        if (st->interval && *st->interval > Clock::Duration::zero()) {
            // Missed periods are coalesced into this one fire.
            const auto now = Clock::shared().now();
            // With a period of 10, a deadline of 100 and the clock at 125, this steps through 110
            // and 120 to 130: one fire now, the next at 130.
            do {
                *st->nextFire += *st->interval;
            } while (*st->nextFire <= now);
            arm(st);
        } else {
            // A one-shot timer is now spent: suspend() and resume() will not fire it again without
            // a new schedule().
            st->nextFire.reset();
        }
        st->queue->async([weak] {
            auto s2 = weak.lock();
            if (!s2) return;
            std::function<void()> handler;
            {
                std::lock_guard l(s2->mutex);
                // A cancel that comes after the post still stops the handler; a suspend does not.
                if (s2->cancelled) return;
                handler = s2->handler;
            }
            // Runs a copy with the mutex released, so the handler may itself schedule, suspend or
            // cancel this timer.
            if (handler) handler();
        });
    });
}

}  // namespace platform
