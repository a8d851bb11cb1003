// The manager's search for cameras and its teardown after a disconnection.

#include "dslr/TarnwellCameraObserver.h"
#include "dslr/TarnwellDiscoveryDelegate.h"
#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "session/Current.h"
#include "support/WLog.h"

namespace tolva {

using namespace TarnwellCore;

std::shared_ptr<TWLCameraDiscovery> TarnwellManager::discovery() {
    std::lock_guard lock(m_);
    if (!discovery_) discovery_ = TWLCameraDiscovery::sharedInstance();
    return discovery_;
}

void TarnwellManager::setDiscovery(std::shared_ptr<TWLCameraDiscovery> discovery) {
    std::lock_guard lock(m_);
    discovery_ = std::move(discovery);
}

std::shared_ptr<TarnwellManagerDiscoveryDelegate> TarnwellManager::discoveryDelegate() {
    std::lock_guard lock(m_);
    if (!discoveryDelegate_) discoveryDelegate_ = std::make_shared<TarnwellManagerDiscoveryDelegate>();
    return discoveryDelegate_;
}

bool TarnwellManager::updateTarnwellCamera(const TWLCamera* camera, const std::function<void(TarnwellCamera&)>& change) {
    std::lock_guard lock(m_);
    if (!camera_ || camera_->camera.get() != camera) return false;
    change(*camera_);
    return true;
}

void TarnwellManager::startSearchingIfAlreadyAuthorized() {
    if (hasConnectedCamera()) {
        WLog(QStringLiteral("TarnwellManager startSearchingIfAlreadyAuthorized: camera already connected"));
        return;
    }
    // No USB device browser here: both authorisations count as granted.
    startSearchingNow();
}

void TarnwellManager::startSearching(std::function<void(std::optional<QString>)> completion) {
    WLog(QStringLiteral("TarnwellManager startSearching()"));
    if (hasConnectedCamera()) {
        WLog(QStringLiteral("TarnwellManager startSearching: camera already connected"));
        if (completion) completion(std::nullopt);
        return;
    }
    startSearchingNow();
    if (completion) completion(std::nullopt);
}

void TarnwellManager::startSearchingNow() {
    const auto d = discovery();
    d->setDelegate(discoveryDelegate());
    const auto device = Current::deviceSettings();
    d->setDiscoveryMode(device && device->searchWifiForCameras.value_or(false) ? TWLCameraDiscoveryMode::NetworkAndWired
                                                                               : TWLCameraDiscoveryMode::Wired);
    d->setClientName(clientName);
    WLog(QStringLiteral("TarnwellManager startSearchingNow: calling beginSearching()"));
    d->beginSearching();
}

void TarnwellManager::teardown(const TWLCamera* camera) {
    WLog(QStringLiteral("TarnwellManager teardown()"));
    std::shared_ptr<TarnwellCameraObserver> observer;
    {
        std::lock_guard lock(m_);
        if (camera && camera_ && camera_->camera.get() != camera) return;
        if (camera_) observer = camera_->observer;
    }
    if (observer) observer->removeObservers();
    setTarnwellCamera(std::nullopt);
    const auto device = Current::deviceSettings();
    if (device && device->searchWifiForCameras.value_or(false)) {
        WLog(QStringLiteral("TarnwellManager teardown: calling beginSearching()"));
        discovery()->beginSearching();
    }
}

}  // namespace tolva
