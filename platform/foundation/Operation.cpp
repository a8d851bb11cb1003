/*
 * Drives an operation from start to finish, announcing its state changes through Observable. The
 * announcement of "isFinished" comes back through keyDidChange, which wakes waiters, announces
 * "isReady" on dependent operations and hands off the completion block. The mutex guards the base
 * class's fields but is never held during an announcement, because observers and valueForKey read
 * them through getters that lock it again.
 */
#include "platform/foundation/Operation.h"

#include "platform/foundation/DispatchGroup.h"
#include "platform/foundation/DispatchQueue.h"

namespace platform {

Operation::Operation() = default;
Operation::~Operation() = default;

void Operation::start() {
    if (isFinished() || isExecuting()) return;
    // A cancelled operation still becomes finished, without running main(), so that its waiters
    // and dependents are released.
    if (isCancelled()) {
        setFinishedState(true);
        return;
    }
    setExecutingState(true);
    main();
    setExecutingState(false);
    setFinishedState(true);
}

bool Operation::isExecuting() const {
    std::lock_guard lock(mutex_);
    return executing_;
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool Operation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Operation::isReady() const {
    std::vector<std::shared_ptr<Operation>> deps;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return true;
        // Copied so that the dependencies' own locks are taken after this one is released; two
        // operations are never locked at once here.
        deps = dependencies_;
    }
    for (const auto& d : deps)
        if (!d->isFinished()) return false;
    return true;
}

// Sets and announces the flag only; a main() that is already running has to ask isCancelled()
// itself to stop early. Readiness is announced as well, since a cancelled operation counts as
// ready whatever its dependencies.
void Operation::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || finished_) return;
    }
    willChangeValue(QStringLiteral("isCancelled"));
    willChangeValue(QStringLiteral("isReady"));
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    didChangeValue(QStringLiteral("isCancelled"));
    didChangeValue(QStringLiteral("isReady"));
}

void Operation::addDependency(const std::shared_ptr<Operation>& op) {
    // An operation waiting for itself would never become ready.
    if (!op || op.get() == this) return;
    willChangeValue(QStringLiteral("isReady"));
    {
        std::lock_guard lock(mutex_);
        dependencies_.push_back(op);
    }
    {
        std::lock_guard lock(op->mutex_);
        // The back link is weak, because the dependent already owns this dependency and a strong
        // one would form a cycle. It needs the dependent to be held by a shared_ptr; otherwise the
        // link is empty and no readiness notice arrives.
        op->dependents_.push_back(weak_from_this());
    }
    didChangeValue(QStringLiteral("isReady"));
}

void Operation::removeDependency(const std::shared_ptr<Operation>& op) {
    willChangeValue(QStringLiteral("isReady"));
    {
        std::lock_guard lock(mutex_);
        std::erase(dependencies_, op);
    }
    didChangeValue(QStringLiteral("isReady"));
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(mutex_);
    return dependencies_;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(block);
}

std::function<void()> Operation::completionBlock() const {
    std::lock_guard lock(mutex_);
    return completion_;
}

Operation::QueuePriority Operation::queuePriority() const {
    std::lock_guard lock(mutex_);
    return priority_;
}

void Operation::setQueuePriority(QueuePriority p) {
    std::lock_guard lock(mutex_);
    priority_ = p;
}

QString Operation::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void Operation::setName(const QString& n) {
    std::lock_guard lock(mutex_);
    name_ = n;
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    // Waits for the handled flag rather than finished_, so it returns after the observers of
    // "isFinished" were told, and also works for subclasses with their own state. It does not wait
    // for the completion block.
    finishedCv_.wait(lock, [this] { return finishHandled_; });
}

QVariant Operation::valueForKey(const QString& key) const {
    if (key == QLatin1String("isExecuting")) return isExecuting();
    if (key == QLatin1String("isFinished")) return isFinished();
    if (key == QLatin1String("isCancelled")) return isCancelled();
    if (key == QLatin1String("isReady")) return isReady();
    return Observable::valueForKey(key);
}

void Operation::setExecutingState(bool executing) {
    willChangeValue(QStringLiteral("isExecuting"));
    {
        std::lock_guard lock(mutex_);
        executing_ = executing;
    }
    didChangeValue(QStringLiteral("isExecuting"));
}

void Operation::setFinishedState(bool finished) {
    willChangeValue(QStringLiteral("isFinished"));
    {
        std::lock_guard lock(mutex_);
        finished_ = finished;
    }
    didChangeValue(QStringLiteral("isFinished"));
}

// Reacts to the first announcement of "isFinished" whose getter answers
// true, however the subclass keeps its state.
void Operation::keyDidChange(const QString& key) {
    if (key != QLatin1String("isFinished") || !isFinished()) return;
    std::function<void()> completion;
    std::vector<std::weak_ptr<Operation>> dependents;
    {
        std::lock_guard lock(mutex_);
        // Later announcements of "isFinished" stop here, which keeps the completion block to a
        // single run.
        if (finishHandled_) return;
        finishHandled_ = true;
        completion = std::move(completion_);
        completion_ = nullptr;
        dependents = dependents_;
    }
    finishedCv_.notify_all();
    for (const auto& w : dependents) {
        if (auto d = w.lock()) {
            // Nothing is stored in the dependent; its isReady() is computed afresh. With two
            // dependencies, the first to finish announces a value that is still false, the second
            // one that is true.
            d->willChangeValue(QStringLiteral("isReady"));
            d->didChangeValue(QStringLiteral("isReady"));
        }
    }
    if (completion) DispatchQueue::global()->async(std::move(completion));
}

std::shared_ptr<BlockOperation> BlockOperation::make(std::function<void()> block) {
    return std::make_shared<BlockOperation>(std::move(block));
}

BlockOperation::BlockOperation(std::function<void()> block) {
    // An empty function is left out, as calling it would throw; the default argument thus gives an
    // operation without blocks.
    if (block) blocks_.push_back(std::move(block));
}

// The list has no lock, so blocks have to be added before the operation starts.
void BlockOperation::addExecutionBlock(std::function<void()> block) { blocks_.push_back(std::move(block)); }

void BlockOperation::main() {
    // A single block runs directly on the thread that called start(); several go to the global
    // queue while this thread waits for them.
    if (blocks_.size() == 1) {
        blocks_.front()();
        return;
    }
    DispatchGroup group;
    for (const auto& b : blocks_) group.async(DispatchQueue::global(), b);
    group.wait();
}

}  // namespace platform
