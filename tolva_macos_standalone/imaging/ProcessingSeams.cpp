// The slots of the seams that image processing offers to later services.
#include "imaging/CameraControlQueueSeam.h"
#include "imaging/FaceRetouchSeam.h"
#include "imaging/LocalAssetSeam.h"
#include "imaging/PersonMatteProvider.h"

#include <mutex>

namespace tolva {

namespace {
// One mutex guards every slot below, so FaceRetouchSeam::set() replaces the detector and the
// retouch as one pair. Reading them takes two calls with two locks, so a set() in between can pair
// an old detector with a new retouch.
std::mutex seamMutex;
PersonMatteProvider matteProvider;
FaceRetouchSeam::DetectFaces faceDetector;
FaceRetouchSeam::Retouch faceRetouch;
platform::DispatchQueuePtr cameraQueue;
LocalAssetSeam::Lookup localUrlLookup;
}  // namespace

void setPersonMatteProvider(PersonMatteProvider provider) {
    std::lock_guard lock(seamMutex);
    matteProvider = std::move(provider);
}
PersonMatteProvider personMatteProvider() {
    // The provider is copied out under the lock and run by the caller after it is released.
    std::lock_guard lock(seamMutex);
    return matteProvider;
}

void FaceRetouchSeam::set(DetectFaces detectFaces, Retouch retouch) {
    std::lock_guard lock(seamMutex);
    faceDetector = std::move(detectFaces);
    faceRetouch = std::move(retouch);
}
FaceRetouchSeam::DetectFaces FaceRetouchSeam::detectFaces() {
    std::lock_guard lock(seamMutex);
    return faceDetector;
}
FaceRetouchSeam::Retouch FaceRetouchSeam::retouch() {
    std::lock_guard lock(seamMutex);
    return faceRetouch;
}

void LocalAssetSeam::setLocalUrlLookup(Lookup lookup) {
    std::lock_guard lock(seamMutex);
    localUrlLookup = std::move(lookup);
}
bool LocalAssetSeam::hasLookup() {
    std::lock_guard lock(seamMutex);
    return bool(localUrlLookup);
}
std::optional<QUrl> LocalAssetSeam::localUrl(const QString& storagePath) {
    // std::mutex is not recursive: a lookup that came back to a function of this file while the
    // lock was held would deadlock.
    Lookup lookup;
    {
        std::lock_guard lock(seamMutex);
        lookup = localUrlLookup;
    }
    // Called outside the lock: the lookup hops onto the asset store's queue.
    if (!lookup) return std::nullopt;
    return lookup(storagePath);
}

platform::DispatchQueuePtr cameraControlQueue() {
    std::lock_guard lock(seamMutex);
    // Check and creation share one lock, so two first callers get the same queue. After
    // setCameraControlQueue() with null, the next call makes a new one.
    if (!cameraQueue) cameraQueue = platform::DispatchQueue::serial(QStringLiteral("camera-control"));
    return cameraQueue;
}
void setCameraControlQueue(platform::DispatchQueuePtr queue) {
    std::lock_guard lock(seamMutex);
    cameraQueue = std::move(queue);
}

}  // namespace tolva
