/*
 * Counts outstanding work under a mutex and, when the count falls to zero, wakes blocked waiters
 * and posts the stored notify blocks to their queues. Copies of a group share one state, so a
 * block can hold a copy and leave the group after the original object is gone.
 */
#include "platform/foundation/DispatchGroup.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<DispatchQueuePtr, std::function<void()>>> notifies;
};

DispatchGroup::DispatchGroup() : s_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(s_->mutex);
    ++s_->count;
}

void DispatchGroup::leave() {
    std::vector<std::pair<DispatchQueuePtr, std::function<void()>>> ready;
    {
        std::lock_guard lock(s_->mutex);
        if (s_->count <= 0) return;  // unbalanced leave: ignored rather than crashing
        if (--s_->count == 0) {
            ready.swap(s_->notifies);
            s_->cv.notify_all();
        }
    }
    // Posted after the mutex is released, so no queue is called while it is held.
    for (auto& [queue, block] : ready) queue->async(std::move(block));
}

void DispatchGroup::notify(const DispatchQueuePtr& queue, std::function<void()> block) {
    {
        std::lock_guard lock(s_->mutex);
        if (s_->count > 0) {
            s_->notifies.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

void DispatchGroup::wait() {
    std::unique_lock lock(s_->mutex);
    s_->cv.wait(lock, [this] { return s_->count == 0; });
}

bool DispatchGroup::wait(Clock::Duration timeout) {
    auto s = s_;
    std::unique_lock lock(s->mutex);
    if (s->count == 0) return true;
    // Shared with the clock callback, which may still run after this method has returned.
    auto expired = std::make_shared<bool>(false);
    const auto id = Clock::shared().scheduleAfter(timeout, [s, expired] {
        std::lock_guard l(s->mutex);
        *expired = true;
        s->cv.notify_all();
    });
    s->cv.wait(lock, [&] { return s->count == 0 || *expired; });
    // The count decides, not the flag: a group that empties just as the time-out fires still
    // returns true.
    const bool done = s->count == 0;
    lock.unlock();
    Clock::shared().cancel(id);
    return done;
}

void DispatchGroup::async(const DispatchQueuePtr& queue, std::function<void()> block) {
    // Entered here and not inside the block, so a notify or wait right after this call already
    // counts the work.
    enter();
    DispatchGroup self = *this;
    queue->async([self, block = std::move(block)]() mutable {
        block();
        self.leave();
    });
}

long DispatchGroup::count() const {
    std::lock_guard lock(s_->mutex);
    return s_->count;
}

}  // namespace platform
