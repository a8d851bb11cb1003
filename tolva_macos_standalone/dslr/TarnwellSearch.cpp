// The manager's search for cameras and its teardown after a disconnection.

#include "dslr/TarnwellCameraObserver.h"
#include "dslr/TarnwellDiscoveryDelegate.h"
#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "platform/devices/CameraDeviceBrowser.h"
#include "session/Current.h"
#include "support/WLog.h"

namespace tolva {

using namespace TarnwellCore;

// Keeps one lazily created discovery object, starts camera searches once access is granted, and
// clears up after a camera has gone. Both ways of starting end in startSearchingNow, which
// configures the discovery object before beginning; teardown begins again on whatever discovery()
// returns without configuring it. The discovery object, its delegate, the current camera and the
// stored authorisation statuses are guarded by m_, while searches are begun and completions called
// after that lock is released.
std::shared_ptr<TWLCameraDiscovery> TarnwellManager::discovery() {
    std::lock_guard lock(m_);
    // The manager's own: its IP checks and searches end with the manager,
    // never outliving the program's state (a process-wide one would, up to
    // the exit).
    if (!discovery_) discovery_ = TWLCameraDiscovery::create();
    return discovery_;
}

// Later calls to discovery() return this object; passing null makes the next call create a new
// one.
void TarnwellManager::setDiscovery(std::shared_ptr<TWLCameraDiscovery> discovery) {
    std::lock_guard lock(m_);
    discovery_ = std::move(discovery);
}

std::shared_ptr<TarnwellManagerDiscoveryDelegate> TarnwellManager::discoveryDelegate() {
    std::lock_guard lock(m_);
    if (!discoveryDelegate_) discoveryDelegate_ = std::make_shared<TarnwellManagerDiscoveryDelegate>();
    return discoveryDelegate_;
}

// Compares by pointer, so an answer meant for a camera that has since been replaced changes
// nothing and returns false. The change runs with m_ held, which makes the check and the edit one
// step.
bool TarnwellManager::updateTarnwellCamera(const TWLCamera* camera, const std::function<void(TarnwellCamera&)>& change) {
    std::lock_guard lock(m_);
    if (!camera_ || camera_->camera.get() != camera) return false;
    change(*camera_);
    return true;
}

platform::CameraDeviceBrowser* TarnwellManager::deviceBrowser() const { return &platform::CameraDeviceBrowser::shared(); }

// An empty result means authorised. The three known words pass through unchanged and anything else
// becomes "unknown", so the caller can put the result straight into its failure reason.
std::optional<QString> TarnwellManager::authFailStatus(const QString& status) {
    if (status == authorized) return std::nullopt;
    for (const char* known : {"denied", "notDetermined", "restricted"})
        if (status == QLatin1String(known)) return status;
    return QStringLiteral("unknown");
}

namespace {
// The browser grants both authorisations by the same reading of its devices.
QString authorizationStatus(bool granted) { return granted ? TarnwellManager::authorized : QStringLiteral("denied"); }
}  // namespace

// Never asks for access: it reads what the browser already reports and searches only when both
// statuses are authorised.
void TarnwellManager::startSearchingIfAlreadyAuthorized() {
    if (hasConnectedCamera()) {
        WLog(QStringLiteral("TarnwellManager startSearchingIfAlreadyAuthorized: camera already connected"));
        return;
    }
    const auto* browser = deviceBrowser();
    bool granted = false;
    {
        std::lock_guard lock(m_);
        // The first readings stay; one look at the devices gives both.
        if (!controlAuthStatus_ || !contentsAuthStatus_) {
            const QString status = browser ? authorizationStatus(browser->authorized()) : authorized;
            if (!controlAuthStatus_) controlAuthStatus_ = status;
            if (!contentsAuthStatus_) contentsAuthStatus_ = status;
        }
        granted = *controlAuthStatus_ == authorized && *contentsAuthStatus_ == authorized;
    }
    // Called after the lock's scope has ended, because startSearchingNow takes m_ itself through
    // discovery() and discoveryDelegate().
    if (granted) startSearchingNow();
}

// The completion gets nothing when a search was begun or a camera is already connected, and
// otherwise a reason. The statuses stored by startSearchingIfAlreadyAuthorized are neither read
// nor updated here.
void TarnwellManager::startSearching(std::function<void(std::optional<QString>)> completion) {
    WLog(QStringLiteral("TarnwellManager startSearching()"));
    if (hasConnectedCamera()) {
        WLog(QStringLiteral("TarnwellManager startSearching: camera already connected"));
        if (completion) completion(std::nullopt);
        return;
    }
    auto* browser = deviceBrowser();
    if (!browser) {
        startSearchingNow();
        if (completion) completion(std::nullopt);
        return;
    }
    // The browser answers each request on the main queue.
    browser->requestAuthorization([this, browser, completion](bool controlGranted) {
        const QString control = authorizationStatus(controlGranted);
        WLog(QStringLiteral("TarnwellManager startSearching: controlStatus=") + control);
        // A refusal here gives "noControlAuth(denied)", and the second request, for contents, is
        // not made.
        if (const auto reason = authFailStatus(control)) {
            if (completion) completion(QStringLiteral("noControlAuth(%1)").arg(*reason));
            return;
        }
        browser->requestAuthorization([this, completion](bool contentsGranted) {
            const QString contents = authorizationStatus(contentsGranted);
            WLog(QStringLiteral("TarnwellManager startSearching: contentsStatus=") + contents);
            if (const auto reason = authFailStatus(contents)) {
                if (completion) completion(QStringLiteral("noContentsAuth(%1)").arg(*reason));
                return;
            }
            startSearchingNow();
            if (completion) completion(std::nullopt);
        });
    });
}

void TarnwellManager::startSearchingNow() {
    const auto d = discovery();
    // Delegate, mode and client name are set before beginSearching, so the search starts with them
    // in place.
    d->setDelegate(discoveryDelegate());
    const auto device = Current::deviceSettings();
    // Missing device settings or an unset value count as false, which leaves a wired search only.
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
        // A late disconnection of camera A while B is current stops here and leaves B alone. A
        // null camera means whichever is current.
        if (camera && camera_ && camera_->camera.get() != camera) return;
        // Copied under the lock so that the observers can be removed outside it, before the camera
        // is cleared.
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
