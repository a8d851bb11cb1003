/*
 * Hands the state of a transfer from the working thread to observers on the main queue. post
 * freezes the current counts into a new Progress and queues the snapshot; deliver then calls the
 * observers registered for its status at that moment, so one added later gets no replay. The mutex
 * guards the observer table across these threads.
 */
#include "platform/cloud/StorageTask.h"

#include "platform/foundation/DispatchQueue.h"

#include <vector>

namespace platform::cloud {

StorageTask::StorageTask(Kind kind, QString path)
    : kind_(kind), path_(std::move(path)), progress_(std::make_shared<platform::Progress>()) {}

quint64 StorageTask::observe(Status status, Observer observer) {
    std::lock_guard lock(mutex_);
    const quint64 handle = nextHandle_++;
    observers_.emplace(handle, std::make_pair(status, std::move(observer)));
    return handle;
}

void StorageTask::removeObserver(quint64 handle) {
    std::lock_guard lock(mutex_);
    observers_.erase(handle);
}

void StorageTask::removeAllObservers() {
    std::lock_guard lock(mutex_);
    observers_.clear();
}

void StorageTask::post(Snapshot snapshot) {
    // The counts as they are now; the task's own object moves on.
    snapshot.progress = std::make_shared<platform::Progress>();
    snapshot.progress->setTotalUnitCount(progress_->totalUnitCount());
    snapshot.progress->setCompletedUnitCount(progress_->completedUnitCount());
    // The queued block holds the task, so it lives until delivery.
    DispatchQueue::main()->async([self = shared_from_this(), snapshot = std::move(snapshot)] { self->deliver(snapshot); });
}

void StorageTask::deliver(const Snapshot& snapshot) {
    // Copied first, so an observer removed by an earlier one still gets this snapshot.
    std::vector<Observer> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [handle, entry] : observers_)
            if (entry.first == snapshot.status) matching.push_back(entry.second);
    }
    // Outside the lock: an observer may remove itself.
    for (const auto& observer : matching) observer(snapshot);
}

}  // namespace platform::cloud
