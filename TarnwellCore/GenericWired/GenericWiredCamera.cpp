#include "TarnwellCore/GenericWired/GenericWiredCamera.h"

#include "TarnwellCore/Core/TWLCameraOptionKeys.h"
#include "TarnwellCore/Core/TWLError.h"

#include <QUuid>

namespace TarnwellCore {

std::shared_ptr<GenericWiredCamera> GenericWiredCamera::create(std::shared_ptr<WiredCameraDevice> device) {
    std::shared_ptr<GenericWiredCamera> camera(new GenericWiredCamera(std::move(device)));
    camera->device_->setDeviceDelegate(camera);
    return camera;
}

GenericWiredCamera::GenericWiredCamera(std::shared_ptr<WiredCameraDevice> device) : device_(std::move(device)) {
    setCurrentCommandCategoriesValue(TWLCameraAvailableCommandCategory::FilesystemAccess);
}

bool GenericWiredCamera::isEqual(const TWLCamera* other) const {
    const auto* generic = dynamic_cast<const GenericWiredCamera*>(other);
    return generic && generic->device_->cameraTransport() == device_->cameraTransport();
}

void GenericWiredCamera::notAvailable(const TWLErrorCompletion& completion) {
    if (completion) completion(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
}

void GenericWiredCamera::updateSupportedFunctionality() {
    const auto caps = device_->cameraTransport()->capabilities();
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

void GenericWiredCamera::connectWithFlags(const QVariantMap& flags, AuthenticationRequestCallback,
                                          AuthenticationResolvedCallback, ConnectionCompletion completion) {
    std::optional<QList<TWLCameraConnectionWarning>> warnings;
    const QVariant sync = flags.value(QLatin1String(TWLConnectionFlagSyncCameraClockToSystemClock));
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
        if (completion) completion(std::nullopt, warnings);
        return;
    }
    setConnectionState(TWLCameraConnectionState::Connecting);
    std::weak_ptr<GenericWiredCamera> weak = weak_from_this();
    device_->openSession([weak, warnings, completion](const std::optional<platform::Error>& error) {
        platform::DispatchQueue::main()->async([weak, warnings, completion, error] {
            auto self = weak.lock();
            if (!self) return;
            self->updateSupportedFunctionality();
            self->waitForStorage(error, warnings, completion);
        });
    });
}

void GenericWiredCamera::waitForStorage(std::optional<platform::Error> sessionError,
                                        std::optional<QList<TWLCameraConnectionWarning>> warnings,
                                        ConnectionCompletion completion) {
    if (!storageDevices_.isEmpty()) return finishConnecting(sessionError, warnings, completion);
    // Storages appear with the catalog; without one, connected after the wait.
    std::weak_ptr<GenericWiredCamera> weak = weak_from_this();
    platform::DispatchQueue::main()->asyncAfter(storageWaitSeconds, [weak, sessionError, warnings, completion] {
        if (auto self = weak.lock()) self->finishConnecting(sessionError, warnings, completion);
    });
}

void GenericWiredCamera::finishConnecting(const std::optional<platform::Error>& sessionError,
                                          const std::optional<QList<TWLCameraConnectionWarning>>& warnings,
                                          const ConnectionCompletion& completion) {
    setConnectionState(device_->hasOpenSession() ? TWLCameraConnectionState::Connected
                                                 : TWLCameraConnectionState::NotConnected);
    if (completion) completion(sessionError, sessionError ? std::nullopt : warnings);
}

void GenericWiredCamera::disconnectWithFlags(const QVariantMap&, TWLErrorCompletion completion,
                                             const platform::DispatchQueuePtr& queue) {
    disconnect(std::move(completion), queue);
}

void GenericWiredCamera::disconnect(TWLErrorCompletion completion, const platform::DispatchQueuePtr& givenQueue) {
    auto queue = givenQueue ? givenQueue : platform::DispatchQueue::main();
    if (!device_->hasOpenSession()) {
        queue->async([completion] {
            if (completion) completion(std::nullopt);
        });
        return;
    }
    setConnectionState(TWLCameraConnectionState::Disconnecting);
    setDisconnectionWasExpected(true);
    std::weak_ptr<GenericWiredCamera> weak = weak_from_this();
    device_->closeSession([weak, queue, completion](const std::optional<platform::Error>& error) {
        if (!weak.lock()) return;
        queue->async([weak, completion, error] {
            auto self = weak.lock();
            if (!self) return;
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
    if (supportsCommandCategories(categories)) {
        if (completion) completion(std::nullopt);
        return;
    }
    notAvailable(completion);
}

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

QString GenericWiredCamera::addCameraInitiatedTransferHandler(TransferHandler) {
    // New pictures are not handed over yet.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void GenericWiredCamera::deviceDidDisconnect(WiredCameraDevice&) {
    if (connectionState() != TWLCameraConnectionState::NotConnected)
        setConnectionState(TWLCameraConnectionState::NotConnected);
}

}  // namespace TarnwellCore
