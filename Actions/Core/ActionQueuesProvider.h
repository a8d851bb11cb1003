#pragma once
#include "Actions/Core/Action.h"
#include "platform/foundation/OperationQueue.h"

#include <optional>

namespace Actions {

// Implemented by the library's user: the queue each action runs on, and how
// many actions the processor keeps in flight at most (absent: no limit).
class ActionQueuesProvider {
public:
    virtual ~ActionQueuesProvider() = default;
    virtual platform::OperationQueuePtr operationQueue(const ActionPtr& action) = 0;
    virtual std::optional<int> processBatchMax() const = 0;
};

}  // namespace Actions
