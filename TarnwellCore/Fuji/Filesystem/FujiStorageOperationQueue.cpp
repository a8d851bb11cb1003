/*
 * Ties the inherited operation queue to the camera's PTP dispatch queue, looked up through a weak
 * camera pointer on each call.
 */
#include "TarnwellCore/Fuji/Filesystem/FujiStorageOperationQueue.h"

#include "TarnwellCore/Fuji/FujiCamera.h"

namespace TarnwellCore {

FujiStorageOperationQueue::FujiStorageOperationQueue(std::weak_ptr<FujiCamera> camera) : camera_(std::move(camera)) {}

void FujiStorageOperationQueue::perform(Work block, std::function<void()> whenCameraGone) {
    const auto camera = camera_.lock();
    if (!camera) {
        // Posted, so it does not run inside the caller's own call.
        if (whenCameraGone) platform::DispatchQueue::main()->async(std::move(whenCameraGone));
        return;
    }
    CameraOperationQueue::perform(std::move(block), camera->device()->cameraDispatchQueue());
}

}  // namespace TarnwellCore
