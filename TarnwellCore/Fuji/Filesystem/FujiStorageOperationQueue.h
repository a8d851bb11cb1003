#pragma once
// The one serial queue of a Fujifilm camera's card and file work: each
// block runs on the camera's PTP queue once the block before it has called
// its completion, so no two card exchanges interleave.

#include "TarnwellCore/TransportHelpers/CameraOperationQueue.h"

namespace TarnwellCore {

class FujiCamera;

class FujiStorageOperationQueue : public CameraOperationQueue {
public:
    explicit FujiStorageOperationQueue(std::weak_ptr<FujiCamera> camera);

    std::shared_ptr<FujiCamera> camera() const { return camera_.lock(); }

    // Queues `block`. When the camera is gone the block never runs and
    // `whenCameraGone` (if any) is called instead, on the main queue, so that
    // the caller can report 1011 to its own callback.
    void perform(Work block, std::function<void()> whenCameraGone = nullptr);

private:
    std::weak_ptr<FujiCamera> camera_;
};

}  // namespace TarnwellCore
