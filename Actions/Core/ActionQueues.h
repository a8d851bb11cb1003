#pragma once
// Turns one action into its operations (its dependency tree in post-order,
// the action, then a completion operation that books the outcome with the
// processor and reports it to the caller) and puts them on queues.

#include "Actions/Core/Action.h"
#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionQueuesProvider.h"
#include "platform/foundation/OperationQueue.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Actions {

class ActionQueues {
public:
    static std::shared_ptr<ActionQueues> shared();
    ActionQueues();

    std::shared_ptr<ActionQueuesProvider> delegate() const;
    void setDelegate(std::shared_ptr<ActionQueuesProvider> delegate);
    // "completionBlockQueue": every operation that is not an action, one at a time.
    const platform::OperationQueuePtr& completionBlockQueue() const { return completionBlockQueue_; }

    std::vector<platform::OperationPtr> createOpsForAction(const ActionPtr& action,
                                                           ActionProcessor::CompletionBlock completionBlock);
    void runOps(const std::vector<platform::OperationPtr>& ops);
    std::vector<ActionPtr> buildDependencies(const ActionPtr& action);

    // The processor that books finished actions; the shared processor when
    // none was attached.
    void attachProcessor(const std::shared_ptr<ActionProcessor>& processor);

private:
    std::shared_ptr<ActionProcessor> processor() const;

    mutable std::mutex mutex_;
    std::shared_ptr<ActionQueuesProvider> delegate_;
    platform::OperationQueuePtr completionBlockQueue_;
    bool attached_ = false;
    std::weak_ptr<ActionProcessor> processor_;
};

}  // namespace Actions
