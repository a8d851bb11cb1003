/*
 * Implements a one-way latch whose state sits behind a shared pointer, with one mutex guarding the
 * flag and the queued blocks, so that a block runs once, either in open() or at once in notify().
 */
#include "guestsession/DoneLatch.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace tolva {

struct DoneLatch::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::function<void()>> waiting;
};

DoneLatch::DoneLatch() : s_(std::make_shared<State>()) {}

void DoneLatch::open() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(s_->mutex);
        s_->open = true;
        s_->cv.notify_all();
        waiting.swap(s_->waiting);
    }
    // Runs outside the lock, because a block that calls back into the latch would otherwise
    // deadlock on the non-recursive mutex.
    for (const auto& block : waiting) block();
}

void DoneLatch::notify(std::function<void()> block) const {
    {
        std::lock_guard lock(s_->mutex);
        if (!s_->open) return s_->waiting.push_back(std::move(block));
    }
    block();
}

bool DoneLatch::isOpen() const {
    std::lock_guard lock(s_->mutex);
    return s_->open;
}

bool DoneLatch::wait(platform::Clock::Duration timeout) const {
    auto s = s_;
    std::unique_lock lock(s->mutex);
    if (s->open) return true;
    if (timeout <= platform::Clock::Duration::zero()) return false;
    // Shared with the timer block, which may still hold it after wait() has returned.
    auto expired = std::make_shared<bool>(false);
    const auto id = platform::Clock::shared().scheduleAfter(timeout, [s, expired] {
        std::lock_guard l(s->mutex);
        *expired = true;
        s->cv.notify_all();
    });
    s->cv.wait(lock, [&] { return s->open || *expired; });
    const bool open = s->open;
    lock.unlock();
    platform::Clock::shared().cancel(id);
    return open;
}

}  // namespace tolva
