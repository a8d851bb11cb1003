/*
 * Registers callbacks with a connected camera and its storages, passes what they report to the
 * manager or the notification center, and takes the registrations back on removal. The observe and
 * add methods first register with the library and then store the token under the mutex;
 * removeObservers moves the tokens out under the mutex and unregisters after letting it go. A
 * disconnection counts only after observeConnectionState has run and before removal, and it leads
 * to one teardown on the main queue. The object must be owned by a shared_ptr, because the
 * connection callback reaches it through a weak pointer.
 */
#include "dslr/TarnwellCameraObserver.h"

#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLCameraInitiatedTransferRequest.h"
#include "TarnwellCore/Core/TWLFileStorage.h"
#include "TarnwellCore/Core/TWLFileSystemItem.h"
#include "platform/foundation/NotificationCenter.h"
#include "session/Current.h"
#include "support/CaptureDescriptions.h"
#include "support/WLog.h"
#include "video/SoundPlayer.h"

namespace tolva {

using namespace TarnwellCore;

namespace {
QString stateText(TWLCameraConnectionState s) {
    switch (s) {
    case TWLCameraConnectionState::NotConnected: return QStringLiteral("notConnected");
    case TWLCameraConnectionState::Connecting: return QStringLiteral("connecting");
    case TWLCameraConnectionState::Connected: return QStringLiteral("connected");
    case TWLCameraConnectionState::Disconnecting: return QStringLiteral("disconnecting");
    }
    return QStringLiteral("unknown");
}
}  // namespace

TarnwellCameraObserver::TarnwellCameraObserver(std::weak_ptr<TWLCamera> camera) : camera_(std::move(camera)) {}

// By now the weak pointer held by the connection callback has expired, so a change reported during
// removal does nothing.
TarnwellCameraObserver::~TarnwellCameraObserver() {
    WLog(QStringLiteral("TarnwellCameraObserver DEINIT"));
    removeObservers();
}

void TarnwellCameraObserver::observeConnectionState() {
    const auto camera = camera_.lock();
    if (!camera) return;
    // A strong pointer here would let the registration keep the observer alive, and the destructor
    // that ends the registration might never run.
    std::weak_ptr<TarnwellCameraObserver> weak = weak_from_this();
    auto token = camera->observe(QString::fromLatin1(TWLCamera::ConnectionStateKey), 0, [weak](const auto&) {
        if (const auto self = weak.lock()) self->connectionStateChanged();
    });
    // The lock is taken only after observe() has returned: connectionStateChanged locks the same
    // non-recursive mutex, and a callback from within observe() would deadlock.
    std::lock_guard lock(m_);
    connectionToken_ = std::move(token);
    observing_ = true;
}

// Watches the shutter speed only, and does nothing when the camera has no such property. The
// callback captures nothing, so it does not depend on this object's lifetime.
void TarnwellCameraObserver::observeProperties() {
    const auto camera = camera_.lock();
    if (!camera) return;
    const auto shutter = camera->propertyWithIdentifier(TWLPropertyIdentifier::ShutterSpeed);
    if (!shutter) return;
    auto observation = shutter->addObserver([](TWLCameraProperty&, TWLPropertyChangeType) {
        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(exposureDurationChanged));
    });
    std::lock_guard lock(m_);
    propertyObservations_.push_back(std::move(observation));
}

void TarnwellCameraObserver::addObservers(const QList<std::shared_ptr<TWLFileStorage>>& storages) {
    for (const auto& storage : storages) {
        if (!storage) continue;
        const QString name = storage->displayName();
        WLog(QStringLiteral("TarnwellCameraObserver addObservers: observing storage device ") +
             (name.isEmpty() ? QStringLiteral("unknown") : name));
        // Removal finds the storages through the camera, so none is observed once the camera has
        // gone.
        if (camera_.expired()) continue;
        const QString token = storage->addFileSystemObserver(
            [](TWLFileStorage&, const std::shared_ptr<TWLFileSystemFolderItem>&, TWLFileSystemModificationOperation operation,
               const QList<std::shared_ptr<TWLFileSystemItem>>& items) {
                TarnwellManager::shared().fileSystemChanged(int(rawValue(operation)), items);
            });
        std::lock_guard lock(m_);
        fileStorageObserverTokens_ << token;
    }
}

// There is room for one handler token, so call this once between removals.
void TarnwellCameraObserver::observeTransfers() {
    const auto camera = camera_.lock();
    if (!camera) return;
    const QString token = camera->addCameraInitiatedTransferHandler(
        [](const std::shared_ptr<TWLCameraInitiatedTransferRequest>& request) {
            TarnwellManager::shared().handleCameraInitiatedTransfer(request);
        });
    std::lock_guard lock(m_);
    transferHandlerToken_ = token;
}

int TarnwellCameraObserver::fileStorageObserverCount() const {
    std::lock_guard lock(m_);
    return int(fileStorageObserverTokens_.size());
}

// Tells of the connection state only; property, storage and transfer observers do not count.
bool TarnwellCameraObserver::isObserving() const {
    std::lock_guard lock(m_);
    return observing_;
}

// Empties the stored tokens in one locked step, so a second call, such as the destructor's after
// an explicit one, finds nothing left to remove. The library is called after the lock is released,
// since its callbacks may need the same mutex.
void TarnwellCameraObserver::removeObservers() {
    platform::Observable::Token connection;
    std::vector<std::shared_ptr<TWLCameraPropertyObservation>> properties;
    QStringList tokens;
    std::optional<QString> transfers;
    {
        std::lock_guard lock(m_);
        transfers = std::exchange(transferHandlerToken_, std::nullopt);
        properties.swap(propertyObservations_);
        tokens.swap(fileStorageObserverTokens_);
        if (observing_) {
            WLog(QStringLiteral("TarnwellCameraObserver removeObservers: removing KVO and NotificationCenter observers"));
            connection = std::move(connectionToken_);
            observing_ = false;
        }
    }
    // The tokens do not say which storage gave them: every current storage
    // is told.
    const auto camera = camera_.lock();
    if (camera && transfers) camera->removeCameraInitiatedTransferHandlerWithToken(*transfers);
    // With the camera gone there are no storages to tell, and only the property and connection
    // observations are still invalidated.
    const auto storages = camera ? camera->storageDevices() : QList<std::shared_ptr<TWLFileStorage>>{};
    for (const QString& token : tokens) {
        WLog(QStringLiteral("TarnwellCameraObserver removeObservers: removing a fileStorageObserverToken"));
        for (const auto& storage : storages)
            if (storage) storage->removeFileSystemObserverWithToken(token);
    }
    for (const auto& p : properties)
        if (p) p->invalidate();
    if (connection) connection->invalidate();
}

// Reacts to the first change to disconnecting or not connected, and ignores the rest.
void TarnwellCameraObserver::connectionStateChanged() {
    const auto camera = camera_.lock();
    if (!camera) return;
    const auto state = camera->connectionState();
    if (state == TWLCameraConnectionState::Connecting || state == TWLCameraConnectionState::Connected) {
        WLog(QStringLiteral("TarnwellCamera: KVO on Camera connection state - ") + stateText(state) + QStringLiteral(" - (no-op)"));
        return;
    }
    {
        // Disconnecting and then not connected: one disconnection.
        std::lock_guard lock(m_);
        // The disconnected flag is never reset, so an observer reports one disconnection in its
        // life and a new connection needs a new observer. The other test drops callbacks that
        // arrive after removal.
        if (disconnected_ || !observing_) return;
        disconnected_ = true;
    }
    WLog(QStringLiteral("TarnwellCamera: DISCONNECTION, connectionState=") + stateText(state));
    // The wrapper changes on main only.
    const TWLCamera* which = camera.get();
    // The block captures nothing of the observer, so it still runs if the observer goes first. The
    // simulation mode is switched off before the teardown and the notification, so listeners find
    // it off.
    platform::DispatchQueue::main()->async([which] {
        Current::setTarnwellSoftExposureSimulationMode(Current::TarnwellSoftExposureSimulationMode::off);
        TarnwellManager::shared().teardown(which);
        platform::NotificationCenter::defaultCenter().post(CameraSelection::tarnwellCameraDisconnectedNotification);
        SoundPlayer::shared().playSound(SoundPlayer::Sound::disconnected);
    });
}

}  // namespace tolva
