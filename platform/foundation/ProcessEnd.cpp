/*
 * Holds the clean-up functions and labelled serial queues that last for the whole process, under
 * one mutex. endProcessParts runs the functions first and drops the queues after them, so a
 * function can still use its queue.
 */
#include "platform/foundation/ProcessEnd.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform {

namespace {
// These three are allocated and never deleted, so they stay usable while static objects are
// destroyed.
std::mutex& endsMutex = *new std::mutex;
std::vector<std::function<void()>>& ends = *new std::vector<std::function<void()>>;
std::map<QString, DispatchQueuePtr>& queues = *new std::map<QString, DispatchQueuePtr>;
}  // namespace

void atProcessEnd(std::function<void()> end) {
    std::lock_guard lock(endsMutex);
    ends.push_back(std::move(end));
}

void endProcessParts() {
    for (;;) {
        std::function<void()> end;
        {
            std::lock_guard lock(endsMutex);
            if (ends.empty()) break;
            end = std::move(ends.back());
            ends.pop_back();
        }
        // Called without the lock, so it may register more: if B, registered after A, adds C, the
        // order is B, C, A.
        end();
    }
    std::map<QString, DispatchQueuePtr> kept;
    {
        std::lock_guard lock(endsMutex);
        // Swapped out so that the queues end without the lock, which a draining block may need for
        // processQueue.
        kept.swap(queues);
    }
    kept.clear();
}

DispatchQueuePtr processQueue(const QString& label) {
    std::lock_guard lock(endsMutex);
    auto& queue = queues[label];
    if (!queue) queue = DispatchQueue::serial(label);
    return queue;
}

}  // namespace platform
