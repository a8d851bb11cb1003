/*
 * Runs asynchronous camera work one piece at a time by wrapping each piece in an operation that
 * stays unfinished until its completion is called. The order comes from two things together: a
 * concurrency limit of one, and a dependency of each new operation on the last one still queued.
 * Starting an operation only posts its work to the caller's dispatch queue; the finish
 * notification is what lets the next one go.
 */
#include "TarnwellCore/TransportHelpers/CameraOperationQueue.h"

#include <atomic>
#include <mutex>

namespace TarnwellCore {

namespace {

// An asynchronous operation that ends when its work calls the completion.
// It never reports itself executing, and cancelling neither skips its work
// nor lets it start before its turn.
class CameraOperation : public platform::Operation {
public:
    CameraOperation(CameraOperationQueue::Work block, platform::DispatchQueuePtr queue)
        : block_(std::move(block)), queue_(std::move(queue)) {}

    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override { return false; }
    bool isFinished() const override { return finished_.load(); }
    bool isReady() const override {
        for (const auto& d : dependencies())
            if (!d->isFinished()) return false;
        return true;
    }

    void start() override {
        // The completion handed to the work holds this reference, so the operation lives for as
        // long as the work keeps its completion.
        auto self = std::static_pointer_cast<CameraOperation>(shared_from_this());
        queue_->async([self] {
            self->block_([self] { self->finish(); });
        });
    }

private:
    void finish() {
        {
            // The flag is tested and set under the lock because completions may race from several
            // threads. The notifications come after the lock is released, so an observer may call
            // back without blocking on it.
            std::lock_guard lock(mutex_);
            if (finishing_) return;
            finishing_ = true;
        }
        willChangeValue(QStringLiteral("isExecuting"));
        didChangeValue(QStringLiteral("isExecuting"));
        willChangeValue(QStringLiteral("isFinished"));
        // Must lie between the two notifications, so that whoever reacts to didChangeValue already
        // reads isFinished as true.
        finished_.store(true);
        didChangeValue(QStringLiteral("isFinished"));
    }

    CameraOperationQueue::Work block_;
    platform::DispatchQueuePtr queue_;
    std::mutex mutex_;
    bool finishing_ = false;
    std::atomic<bool> finished_{false};
};

}  // namespace

CameraOperationQueue::CameraOperationQueue() : platform::OperationQueue(QStringLiteral("TWLCameraOperationQueue")) {
    setMaxConcurrentOperationCount(1);
}

void CameraOperationQueue::perform(Work work, platform::DispatchQueuePtr queue) {
    auto op = std::make_shared<CameraOperation>(std::move(work), std::move(queue));
    const auto queued = operations();
    if (!queued.empty()) op->addDependency(queued.back());
    addOperation(op);
}

void CameraOperationQueue::performBlock(Work work, platform::DispatchQueuePtr queue) {
    if (!work || !queue) return;
    perform(std::move(work), std::move(queue));
}

}  // namespace TarnwellCore
