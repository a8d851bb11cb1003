#pragma once
// The latest processed live-view frames of a template chooser, oldest
// first, with the serial queue that makes them. Written on that queue; read
// from any thread, always as a copy of the whole list.

#include "imaging/ImageProcessor.h"
#include "platform/foundation/DispatchQueue.h"

#include <mutex>
#include <utility>
#include <vector>

namespace tolva {

class TemplateSnapshots {
public:
    using Snapshot = ImageProcessor::CIProcessOutput;

    explicit TemplateSnapshots(platform::DispatchQueuePtr queue) : queue_(std::move(queue)) {}

    const platform::DispatchQueuePtr& queue() const { return queue_; }

    std::vector<Snapshot> copy() const {
        std::lock_guard<std::mutex> lock(m_);
        return list_;
    }
    bool isEmpty() const {
        std::lock_guard<std::mutex> lock(m_);
        return list_.empty();
    }
    // Drops the oldest while `max` or more are held, then appends.
    void append(Snapshot snapshot, size_t max) {
        std::lock_guard<std::mutex> lock(m_);
        while (!list_.empty() && list_.size() >= max) list_.erase(list_.begin());
        list_.push_back(std::move(snapshot));
    }

private:
    platform::DispatchQueuePtr queue_;
    mutable std::mutex m_;
    std::vector<Snapshot> list_;
};

}  // namespace tolva
