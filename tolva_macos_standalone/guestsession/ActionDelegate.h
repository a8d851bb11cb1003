#pragma once
// The program's side of the action queue: the library's settings at start,
// the queue of every action, the batch size, the rebuilding of stored upload
// and send actions, and a nudge of the processor after cloud data changes
// (throttled to one, 5 s after the last change). A stored action that cannot
// be rebuilt gives nothing, so the library moves it to its quarantine.

#include "Actions/Core/ActionDeserializer.h"
#include "Actions/Core/ActionQueuesProvider.h"
#include "support/Throttler.h"

#include <memory>

namespace tolva {

class ActionDelegate : public Actions::ActionDeserializer,
                       public Actions::ActionQueuesProvider,
                       public std::enable_shared_from_this<ActionDelegate> {
public:
    static constexpr int batchMax = 6;
    static constexpr double retryIntervalSeconds = 60.0;
    static constexpr double dataChangeThrottleSeconds = 5.0;

    // The current context's delegate.
    static std::shared_ptr<ActionDelegate> shared();
    // Fills the program's seams with the action queue's start-up, the
    // gallery client, the token cache and the session's action makers.
    static void install();

    ActionDelegate();

    void start();

    platform::OperationQueuePtr operationQueue(const Actions::ActionPtr& action) override;
    std::optional<int> processBatchMax() const override { return batchMax; }
    Actions::ActionPtr deserialize(Actions::Action::Types type, const QByteArray& data, const QUuid& uuid) override;

    // Handed to the cloud-record listeners after each data change.
    void firebaseDataDidChange();

private:
    platform::OperationQueuePtr defaultQueue_;
    Throttler throttler_;
};

}  // namespace tolva
