/*
 * Gives access to the files of a camera reached through a WiredCameraDevice; live view ends at
 * once as not available. Connecting opens a session, then polls until a storage appears or the
 * wait runs out. Storages are built from the items the device reports through deviceDidAddItem.
 * Until the catalog counts as loaded, new files only register their top folder; afterwards they
 * are offered to the transfer handlers. Work that is finished later holds the camera by a weak
 * pointer and does nothing once it is gone.
 */
#include "TarnwellCore/GenericWired/GenericWiredCamera.h"

#include "TarnwellCore/Core/TWLCameraOptionKeys.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/GenericWired/GenericWiredCameraFileStorage.h"
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLPTPCameraInitiatedTransfer.h"
#include "platform/foundation/Progress.h"

#include <QUuid>

namespace TarnwellCore {

// The delegate is set here and not in the constructor, because no shared pointer to the camera
// exists until construction is over.
std::shared_ptr<GenericWiredCamera> GenericWiredCamera::create(std::shared_ptr<WiredCameraDevice> device) {
    std::shared_ptr<GenericWiredCamera> camera(new GenericWiredCamera(std::move(device)));
    camera->device_->setDeviceDelegate(camera);
    return camera;
}

GenericWiredCamera::GenericWiredCamera(std::shared_ptr<WiredCameraDevice> device) : device_(std::move(device)) {
    setCurrentCommandCategoriesValue(TWLCameraAvailableCommandCategory::FilesystemAccess);
}

GenericWiredCamera::~GenericWiredCamera() {
    // Stops a settle timer still pending from the last added item.
    if (loadingCompleteTimeout_) platform::Clock::shared().cancel(*loadingCompleteTimeout_);
}

// Compares the transports, not the device objects, so two cameras over different devices with the
// same transport are equal. A null argument gives false, as dynamic_cast passes null through.
bool GenericWiredCamera::isEqual(const TWLCamera* other) const {
    const auto* generic = dynamic_cast<const GenericWiredCamera*>(other);
    return generic && generic->device_->cameraTransport() == device_->cameraTransport();
}

void GenericWiredCamera::notAvailable(const TWLErrorCompletion& completion) {
    if (completion) completion(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
}

void GenericWiredCamera::updateSupportedFunctionality() {
    const auto caps = device_->cameraTransport()->capabilities();
    // Built up from None each time, so a capability that is no longer reported disappears from the
    // result.
    auto f = TWLCameraSupportedFunctionality::None;
    if (platform::containsAll(caps, platform::CameraDeviceCapability::CanDeleteOneFile))
        f |= TWLCameraSupportedFunctionality::DeleteFiles;
    if (platform::containsAll(caps, platform::CameraDeviceCapability::CanTakePictureUsingShutterReleaseOnCamera))
        f |= TWLCameraSupportedFunctionality::CameraInitiatedTransfer;
    setSupportedFunctionality(f);
}

void GenericWiredCamera::connectWithAuthenticationRequestCallback(AuthenticationRequestCallback request,
                                                                  AuthenticationResolvedCallback resolved,
                                                                  ConnectionCompletion completion) {
    connectWithFlags({}, std::move(request), std::move(resolved), std::move(completion));
}

// Both authentication callbacks are ignored. The one flag read here asks for a clock sync, which
// leads to a warning and does not stop the connection.
void GenericWiredCamera::connectWithFlags(const QVariantMap& flags, AuthenticationRequestCallback,
                                          AuthenticationResolvedCallback, ConnectionCompletion completion) {
    std::optional<QList<TWLCameraConnectionWarning>> warnings;
    const QVariant sync = flags.value(QLatin1String(TWLConnectionFlagSyncCameraClockToSystemClock));
    // The type is checked because toBool also converts strings: a text such as "yes" would
    // otherwise count as true.
    const bool isNumber = sync.typeId() == QMetaType::Bool || sync.typeId() == QMetaType::Int ||
                          sync.typeId() == QMetaType::LongLong || sync.typeId() == QMetaType::Double ||
                          sync.typeId() == QMetaType::UInt || sync.typeId() == QMetaType::ULongLong;
    if (isNumber && sync.toBool())
        warnings = QList<TWLCameraConnectionWarning>{
            TWLCameraConnectionWarning(TWLCameraConnectionWarningCategory::Misc,
                                       TWLCameraConnectionWarningType::ClockSyncNotSupported)};
    // Connected already: nothing to do. A session open while not yet
    // connected (a connect still waiting) goes the whole way, so success is
    // never reported before the state is connected.
    if (device_->hasOpenSession() && connectionState() == TWLCameraConnectionState::Connected) {
        // Runs before this call returns and leaves the connection state as it is.
        if (completion) completion(std::nullopt, warnings);
        return;
    }
    setConnectionState(TWLCameraConnectionState::Connecting);
    std::weak_ptr<GenericWiredCamera> weak = weak_from_this();
    device_->openSession([weak, warnings, completion](const std::optional<platform::Error>& error) {
        // Moves to the main queue whatever thread the device calls back on, as the polling that
        // follows also runs there.
        platform::DispatchQueue::main()->async([weak, warnings, completion, error] {
            auto self = weak.lock();
            if (!self) return;
            self->updateSupportedFunctionality();
            // A session error does not end the connect here; it is carried through the wait and
            // reported by finishConnecting.
            self->waitForStorage(error, warnings, completion);
        });
    });
}

void GenericWiredCamera::waitForStorage(std::optional<platform::Error> sessionError,
                                        std::optional<QList<TWLCameraConnectionWarning>> warnings,
                                        ConnectionCompletion completion) {
    // The deadline is fixed once and passed from poll to poll, so repeated polls cannot lengthen
    // the wait.
    pollForStorage(platform::Clock::shared().now() + platform::seconds(storageWaitSeconds), std::move(sessionError),
                   std::move(warnings), std::move(completion));
}

void GenericWiredCamera::pollForStorage(platform::Clock::TimePoint deadline, std::optional<platform::Error> sessionError,
                                        std::optional<QList<TWLCameraConnectionWarning>> warnings,
                                        ConnectionCompletion completion) {
    // Storages appear with the catalog; without one, connected after the wait.
    if (!storageDevices_.isEmpty() || platform::Clock::shared().now() >= deadline)
        return finishConnecting(sessionError, warnings, completion);
    std::weak_ptr<GenericWiredCamera> weak = weak_from_this();
    // Schedules the next look instead of blocking, which leaves the main queue free to do other
    // work between polls.
    platform::DispatchQueue::main()->asyncAfter(storagePollSeconds, [weak, deadline, sessionError, warnings, completion] {
        if (auto self = weak.lock()) self->pollForStorage(deadline, sessionError, warnings, completion);
    });
}

void GenericWiredCamera::finishConnecting(const std::optional<platform::Error>& sessionError,
                                          const std::optional<QList<TWLCameraConnectionWarning>>& warnings,
                                          const ConnectionCompletion& completion) {
    // The state follows the device and not the error: if a session is open despite an error, the
    // camera counts as connected. It is set before the completion runs, so the caller finds the
    // final state.
    setConnectionState(device_->hasOpenSession() ? TWLCameraConnectionState::Connected
                                                 : TWLCameraConnectionState::NotConnected);
    // Warnings belong to a successful connect and are dropped when there is an error.
    if (completion) completion(sessionError, sessionError ? std::nullopt : warnings);
}

void GenericWiredCamera::disconnectWithFlags(const QVariantMap&, TWLErrorCompletion completion,
                                             const platform::DispatchQueuePtr& queue) {
    disconnect(std::move(completion), queue);
}

// Without a queue the completion runs on the main one. With no open session it reports success,
// still asynchronously, and the state is not touched.
void GenericWiredCamera::disconnect(TWLErrorCompletion completion, const platform::DispatchQueuePtr& givenQueue) {
    auto queue = givenQueue ? givenQueue : platform::DispatchQueue::main();
    if (!device_->hasOpenSession()) {
        queue->async([completion] {
            if (completion) completion(std::nullopt);
        });
        return;
    }
    setConnectionState(TWLCameraConnectionState::Disconnecting);
    // Set before the session closes and cleared only after the new state is set and the completion
    // has run, so whoever reacts to the state change can tell that the disconnect was asked for.
    setDisconnectionWasExpected(true);
    std::weak_ptr<GenericWiredCamera> weak = weak_from_this();
    device_->closeSession([weak, queue, completion](const std::optional<platform::Error>& error) {
        if (!weak.lock()) return;
        queue->async([weak, completion, error] {
            auto self = weak.lock();
            if (!self) return;
            // If closing fails and the session is still open, the state returns to Connected, and
            // the completion gets the error.
            self->setConnectionState(self->device_->hasOpenSession() ? TWLCameraConnectionState::Connected
                                                                     : TWLCameraConnectionState::NotConnected);
            if (completion) completion(error);
            self->setDisconnectionWasExpected(false);
        });
    });
}

bool GenericWiredCamera::supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const {
    return containsAll(currentCommandCategories(), categories);
}

void GenericWiredCamera::setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories,
                                                     TWLErrorCompletion completion) {
    // Nothing is switched here: a request succeeds when the current categories already cover it,
    // and otherwise gives NotAvailable. The constructor starts with FilesystemAccess alone.
    if (supportsCommandCategories(categories)) {
        if (completion) completion(std::nullopt);
        return;
    }
    notAvailable(completion);
}

// The termination handler is called before this returns, and no frame is delivered.
void GenericWiredCamera::beginLiveViewStreamWithDelivery(Delivery, const platform::DispatchQueuePtr&,
                                                         TerminationHandler terminationHandler) {
    if (terminationHandler)
        terminationHandler(TWLCameraLiveViewTerminationReason::Failed,
                           TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
}

void GenericWiredCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& queue,
                                                         const QVariantMap&, TerminationHandler terminationHandler) {
    beginLiveViewStreamWithDelivery(std::move(delivery), queue, std::move(terminationHandler));
}

// The token is a fresh UUID and serves as the key in handlers_. An empty handler is accepted and
// skipped when a transfer is announced.
QString GenericWiredCamera::addCameraInitiatedTransferHandler(TransferHandler handler) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    handlers_[token] = std::move(handler);
    return token;
}

bool GenericWiredCamera::cameraInitiatedTransferIsValid(const TWLCameraInitiatedTransferRequest& request) {
    // Compares addresses, so only the latest request is valid; an earlier one stops being valid as
    // soon as another file arrives.
    return lastInitiatedTransfer_ && lastInitiatedTransfer_.get() == &request;
}

namespace {
// The outermost folder above an item (a folder without a parent is its own).
platform::CameraItemPtr topLevelCameraFolder(const platform::CameraItemPtr& item) {
    // A file without a parent folder gives null, and the callers then ignore the item. A file in
    // DCIM/100TEST gives DCIM.
    platform::CameraItemPtr top = item->isFolder() ? item : nullptr;
    for (auto folder = item->parentFolder(); folder; folder = folder->parentFolder()) top = folder;
    return top;
}
}  // namespace

// Tells storages apart by their DCIM folder. A DCIM folder belongs to the storage whose root holds
// that very folder, so a second card's DCIM finds none and makes the caller create a storage. A
// top folder with another name goes to the first storage, or gives null if there is none yet.
std::shared_ptr<GenericWiredCameraFileStorage> GenericWiredCamera::storageForTopLevelFolder(
    const platform::CameraItemPtr& folder) const {
    for (const auto& s : storageDevices_) {
        // The static cast relies on storageDevices_ holding nothing but
        // GenericWiredCameraFileStorage objects; deviceDidAddItem adds no other kind.
        auto storage = std::static_pointer_cast<GenericWiredCameraFileStorage>(s);
        if (folder->name != QStringLiteral("DCIM")) return storage;
        if (storage->typedRootDirectory()->folders().contains(folder)) return storage;
    }
    return nullptr;
}

// Finds or creates the storage for the item's top folder, then updates the progress and, during
// the first load, restarts the settle timer.
void GenericWiredCamera::deviceDidAddItem(WiredCameraDevice&, const platform::CameraItemPtr& item) {
    const auto top = topLevelCameraFolder(item);
    if (!top) return;
    if (auto storage = storageForTopLevelFolder(top)) {
        handleAddedItem(item, *storage);
    } else {
        // Slots follow the order of discovery: the first storage is Slot1, the second Slot2, and
        // later ones are Unknown.
        const auto slot = storageDevices_.isEmpty()       ? TWLStorageSlot::Slot1
                          : storageDevices_.size() == 1 ? TWLStorageSlot::Slot2
                                                        : TWLStorageSlot::Unknown;
        auto made = GenericWiredCameraFileStorage::create(top, shared_from_this(), slot);
        // The new list is prepared first, so that the assignment alone stands between the two
        // change notices and observers see the list change in one step.
        auto list = storageDevices_;
        list << made;
        willChangeValue(QLatin1String(StorageDevicesKey));
        storageDevices_ = list;
        didChangeValue(QLatin1String(StorageDevicesKey));
        // A storage that appears after the first load starts no settle timer, so it is marked as
        // loaded here and its waiting children are loaded at once.
        if (initialLoadComplete_) {
            made->setBackingLoaded(true);
            made->catalogProgress()->setCompletedUnitCount(made->catalogProgress()->totalUnitCount());
            made->typedRootDirectory()->loadPendingChildren();
        }
    }
    // The percentage is that of the whole device, so each storage is given the same number.
    const int percent = device_->cameraTransport()->contentCatalogPercentCompleted();
    for (const auto& s : storageDevices_)
        std::static_pointer_cast<GenericWiredCameraFileStorage>(s)->catalogProgress()->setCompletedUnitCount(percent);
    if (initialLoadComplete_) return;
    // The catalog is complete once items stop coming.
    if (loadingCompleteTimeout_) platform::Clock::shared().cancel(*loadingCompleteTimeout_);
    std::weak_ptr<GenericWiredCamera> weak = weak_from_this();
    // Each item cancels the previous timer and starts a new one, so it fires only after
    // loadingSettleSeconds without an item. This ends the load even when the device does not
    // report the end itself.
    loadingCompleteTimeout_ = platform::Clock::shared().scheduleAfter(platform::seconds(loadingSettleSeconds), [weak] {
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->loadingSettleTimerFired();
        });
    });
}

// Takes one of two paths for a file. Before the storage is loaded it only registers the top
// folder, leaving the contents to loadPendingChildren; afterwards the file is treated as new and
// offered as a transfer. Folders are skipped.
void GenericWiredCamera::handleAddedItem(const platform::CameraItemPtr& item, GenericWiredCameraFileStorage& storage) {
    if (item->isFolder()) return;
    if (!storage.backingLoaded()) {
        if (const auto top = topLevelCameraFolder(item)) storage.typedRootDirectory()->addTopLevelFolder(top);
        return;
    }
    std::shared_ptr<GenericWiredCameraFile> file;
    auto folder = storage.parentFolderItem(item);
    // A folder whose children are loaded gets the file added, and the transfer then uses that same
    // object. In other cases a separate file object is made, so the transfer does not depend on
    // the folder being loaded.
    if (folder && folder->childrenLoaded()) file = folder->addChild(item, true);
    if (!file) file = GenericWiredCameraFile::create(item, {});
    const quint16 format = ImageHelpers::objectFormatForFileName(item->name);
    auto transfer = TWLPTPCameraInitiatedTransfer::create(file, format, false, false, shared_from_this());
    // Set before the handlers run, so a handler that asks cameraInitiatedTransferIsValid about
    // this transfer gets true.
    lastInitiatedTransfer_ = transfer;
    // Over a copy: a handler may add or remove handlers.
    const auto handlers = handlers_;
    for (const auto& [token, handler] : handlers)
        if (handler) handler(transfer);
}

void GenericWiredCamera::loadingSettleTimerFired() {
    loadingCompleteTimeout_.reset();
    // Checked again because the device may have reported the end of the catalog while this call
    // was waiting in the main queue.
    if (!initialLoadComplete_) deviceDidFinishLoadingCatalog(*device_);
}

// Reached from the device or from the settle timer, whichever comes first. Cancelling the timer
// keeps it from doing the same work again later.
void GenericWiredCamera::deviceDidFinishLoadingCatalog(WiredCameraDevice&) {
    if (loadingCompleteTimeout_) platform::Clock::shared().cancel(*loadingCompleteTimeout_);
    loadingCompleteTimeout_.reset();
    TWLLog::log(TWLLogFlag::Verbose, "GenericWiredCamera",
                QStringLiteral(": Wired device loading complete with storage devices: %1 storages")
                    .arg(storageDevices_.size()));
    // From here on, deviceDidAddItem starts no more settle timers and loads new storages at once.
    initialLoadComplete_ = true;
    for (const auto& s : storageDevices_) {
        auto storage = std::static_pointer_cast<GenericWiredCameraFileStorage>(s);
        // Switches handleAddedItem from collecting folders to announcing transfers for this
        // storage.
        storage->setBackingLoaded(true);
        storage->catalogProgress()->setCompletedUnitCount(storage->catalogProgress()->totalUnitCount());
        storage->typedRootDirectory()->loadPendingChildren();
    }
}

void GenericWiredCamera::deviceDidRemoveItem(WiredCameraDevice&, const platform::CameraItemPtr& item) {
    // Only files are removed; a folder that goes away leaves the storage as it is.
    if (item->isFolder()) return;
    const auto top = topLevelCameraFolder(item);
    if (!top) return;
    if (auto storage = storageForTopLevelFolder(top)) storage->removeItem(item);
}

void GenericWiredCamera::deviceDidDisconnect(WiredCameraDevice&) {
    // Skipped when the state is already NotConnected, for example after disconnect has finished,
    // so the state is not set twice.
    if (connectionState() != TWLCameraConnectionState::NotConnected)
        setConnectionState(TWLCameraConnectionState::NotConnected);
}

}  // namespace TarnwellCore
