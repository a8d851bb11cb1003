/*
 * Keeps a count under a mutex: signal() raises it, and a wait blocks until it is above zero, then
 * takes one. A timed wait adds a clock entry that sets a flag and wakes the waiters, so manual
 * time can end it too. The state is shared with that entry, which may outlive the wait.
 */
#include "platform/foundation/DispatchSemaphore.h"

#include <condition_variable>
#include <mutex>

namespace platform {

struct DispatchSemaphore::State {
    std::mutex mutex;
    std::condition_variable cv;
    long value = 0;
    std::uint64_t generation = 0;  // bumped by each time-out
};

DispatchSemaphore::DispatchSemaphore(long value) : s_(std::make_shared<State>()) { s_->value = value; }

void DispatchSemaphore::signal() {
    std::lock_guard lock(s_->mutex);
    ++s_->value;
    s_->cv.notify_one();
}

void DispatchSemaphore::wait() {
    auto s = s_;
    std::unique_lock lock(s->mutex);
    s->cv.wait(lock, [&] { return s->value > 0; });
    --s->value;
}

bool DispatchSemaphore::wait(Clock::Duration timeout) {
    auto s = s_;
    std::unique_lock lock(s->mutex);
    if (s->value > 0) {
        --s->value;
        return true;
    }
    // A zero or negative time-out only polls.
    if (timeout <= Clock::Duration::zero()) return false;
    auto expired = std::make_shared<bool>(false);
    const auto id = Clock::shared().scheduleAfter(timeout, [s, expired] {
        std::lock_guard l(s->mutex);
        *expired = true;
        s->cv.notify_all();
    });
    s->cv.wait(lock, [&] { return s->value > 0 || *expired; });
    // A unit that arrives just as the time runs out is still taken.
    const bool got = s->value > 0;
    if (got) --s->value;
    lock.unlock();
    Clock::shared().cancel(id);
    return got;
}

}  // namespace platform
