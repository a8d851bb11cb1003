/*
 * Holds one process-wide image-processing implementation behind a mutex and maps crop names to
 * crop modes.
 */
#include "video/FrameImageServices.h"

#include <mutex>

namespace tolva {

namespace {
std::mutex servicesLock;
std::shared_ptr<FrameImageServices> services;
}  // namespace

std::shared_ptr<FrameImageServices> FrameImageServices::shared() {
    std::lock_guard lock(servicesLock);
    // The caller gets its own reference, so a later setShared() cannot destroy an object in use.
    return services;
}

void FrameImageServices::setShared(std::shared_ptr<FrameImageServices> s) {
    std::lock_guard lock(servicesLock);
    services = std::move(s);
}

FrameImageServices::Crop cropMode(const std::optional<QString>& crop) {
    if (crop == QStringLiteral("scene"))
        return FrameImageServices::Crop::scene;
    if (crop == QStringLiteral("photo"))
        return FrameImageServices::Crop::photo;
    return FrameImageServices::Crop::none;
}

}  // namespace tolva
