#pragma once
// A serial queue of asynchronous camera work: each piece starts some work and
// calls the completion it is handed when the work is really over; the next
// piece starts only after that.

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"

#include <functional>
#include <memory>

namespace TarnwellCore {

class CameraOperationQueue : public platform::OperationQueue {
public:
    using Completion = std::function<void()>;
    using Work = std::function<void(Completion)>;

    CameraOperationQueue();

    // Queues `work`, to be called on `queue` once every piece queued before it
    // has called its completion. The completion may be called from any thread;
    // only its first call counts.
    void perform(Work work, platform::DispatchQueuePtr queue);
    // Message-style form; a missing block or queue queues nothing.
    void performBlock(Work work, platform::DispatchQueuePtr queue);
};

using CameraOperationQueuePtr = std::shared_ptr<CameraOperationQueue>;

}  // namespace TarnwellCore
