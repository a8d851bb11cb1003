/*
 * Wraps a serial dispatch queue and exposes its thread and context object, so that blocks and the
 * events of objects living there share one thread. Thread identity decides whether sync() runs a
 * block inline and whether assertOn() passes.
 */
#include "TarnwellCore/TransportHelpers/RunloopQueue.h"

#include "platform/foundation/AssertOn.h"

#include <QThread>

namespace TarnwellCore {

RunloopQueue::RunloopQueue(const QString& name) : name_(name), queue_(platform::DispatchQueue::serial(name)) {
    // The thread is started; one round trip makes sure its loop runs.
    queue_->sync([] {});
}

RunloopQueue::~RunloopQueue() = default;

void RunloopQueue::async(Block block) { queue_->async(std::move(block)); }

void RunloopQueue::sync(const Block& block) {
    // Waiting for the queue from its own thread would deadlock, since the waiting block keeps the
    // new one from starting.
    if (isRunningOnQueue()) {
        block();
        return;
    }
    queue_->sync(block);
}

void RunloopQueue::assertOn(const std::source_location& where) const {
#if PLATFORM_QUEUE_CHECKS
    if (!isRunningOnQueue()) platform::queueCheckFailed(queue_.get(), where);
#else
    (void)where;
#endif
}

bool RunloopQueue::isRunningOnQueue() const { return QThread::currentThread() == queue_->thread(); }

QThread* RunloopQueue::thread() const { return queue_->thread(); }

QObject* RunloopQueue::context() const { return queue_->context(); }

}  // namespace TarnwellCore
