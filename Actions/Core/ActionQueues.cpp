/*
 * Lays out an action's dependency tree and a closing block as a list of operations, then spreads
 * them over queues. Actions go to the queue the delegate names, other operations to the internal
 * completion queue. As these queues run independently, the running order comes from the
 * addDependency() links made while the list is built, not from the positions in it.
 */
#include "Actions/Core/ActionQueues.h"

#include <algorithm>

namespace Actions {

std::shared_ptr<ActionQueues> ActionQueues::shared() {
    static std::shared_ptr<ActionQueues> instance = std::make_shared<ActionQueues>();
    return instance;
}

ActionQueues::ActionQueues()
    : completionBlockQueue_(std::make_shared<platform::OperationQueue>(QStringLiteral("completionBlockQueue"))) {
    // Completion blocks never overlap, so a slow one delays the booking and the callbacks of the
    // actions behind it.
    completionBlockQueue_->setMaxConcurrentOperationCount(1);
}

std::shared_ptr<ActionQueuesProvider> ActionQueues::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void ActionQueues::setDelegate(std::shared_ptr<ActionQueuesProvider> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void ActionQueues::attachProcessor(const std::shared_ptr<ActionProcessor>& processor) {
    std::lock_guard lock(mutex_);
    attached_ = true;
    processor_ = processor;
}

std::shared_ptr<ActionProcessor> ActionQueues::processor() const {
    {
        std::lock_guard lock(mutex_);
        // The flag tells "never attached" from "attached, but ended": the second gives null, so
        // bookings do not stray to the shared processor.
        if (attached_) return processor_.lock();
    }
    return ActionProcessor::shared();
}

// If A needs B and C, and both return the same D, the list is D, B, C, A. Duplicates are found by
// pointer, and the tree must have no cycle, or the recursion would not end.
std::vector<ActionPtr> ActionQueues::buildDependencies(const ActionPtr& action) {
    std::vector<ActionPtr> list;
    for (const auto& dep : action->createDependencies()) {
        // A dependency shared within the tree is listed (and queued) once.
        for (auto& a : buildDependencies(dep))
            if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
        action->addDependency(dep);
    }
    list.push_back(action);
    return list;
}

std::vector<platform::OperationPtr> ActionQueues::createOpsForAction(const ActionPtr& action,
                                                                     ActionProcessor::CompletionBlock completionBlock) {
    std::vector<platform::OperationPtr> ops;
    for (auto& a : buildDependencies(action)) ops.push_back(a);
    // Held weakly, so a waiting operation does not keep the processor alive; if it has ended,
    // booking is skipped and the caller is still told.
    std::weak_ptr<ActionProcessor> booker = processor();
    auto completion = platform::BlockOperation::make([booker, action, completionBlock = std::move(completionBlock)] {
        // Booked before the caller is told, so the callback finds the action already out of the
        // in-flight table.
        if (auto p = booker.lock()) p->actionDidFinish(action);
        using R = ActionProcessor::ActionRunResult;
        R r = R::executedWithFailureIsFinal;
        switch (action->result()) {
        case Action::ActionResult::success: r = R::executedWithSuccess; break;
        case Action::ActionResult::failureNotFinal: r = R::executedWithFailureNonFinal; break;
        case Action::ActionResult::failureIsFinal:
        case Action::ActionResult::none: r = R::executedWithFailureIsFinal; break;
        }
        if (completionBlock) completionBlock(r);
    });
    completion->addDependency(action);
    ops.push_back(completion);
    return ops;
}

void ActionQueues::runOps(const std::vector<platform::OperationPtr>& ops) {
    const auto provider = delegate();
    if (!provider) {
        Action::log(QStringLiteral("ActionQueues runOps(): WARNING, NO DELEGATE, not running this."));
        if (!ops.empty() && std::dynamic_pointer_cast<platform::BlockOperation>(ops.back()))
            completionBlockQueue_->addOperation(ops.back());
        return;
    }
    // The count lists the archive folder: only worth it when the line is kept.
    if (Action::logFunction()) {
        const auto p = processor();
        Action::log(QStringLiteral("ActionQueues runOps(): adding %1 ops to queue. processingRemaining(disk): %2")
                        .arg(ops.size())
                        .arg(p ? p->processingRemaining() : 0));
    }
    for (const auto& op : ops) {
        if (auto action = std::dynamic_pointer_cast<Action>(op)) {
            // The returned queue is used unchecked, so the provider must have one for each action,
            // dependencies included.
            provider->operationQueue(action)->addOperation(op);
        } else {
            completionBlockQueue_->addOperation(op);
        }
    }
}

}  // namespace Actions
