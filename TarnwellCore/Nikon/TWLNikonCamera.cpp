#include "TarnwellCore/Nikon/TWLNikonCamera.h"

#include "TarnwellCore/Core/TWLCameraDiscoveryService.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"

namespace TarnwellCore {

TWLNikonCamera::TWLNikonCamera(TWLNikonPTPDevicePtr device) : device_(std::move(device)) {}

std::shared_ptr<TWLNikonCamera> TWLNikonCamera::create(const TWLNikonPTPDevicePtr& device) {
    std::shared_ptr<TWLNikonCamera> camera(new TWLNikonCamera(device));
    device->setDelegate(camera);
    return camera;
}

bool TWLNikonCamera::isEqual(const TWLNikonCamera& other) const {
    const auto mine = service(), theirs = other.service();
    return mine && theirs && mine->isEqual(*theirs);
}

QString TWLNikonCamera::friendlyIdentifier() const {
    const auto s = service();
    return s ? s->serialNumber() : QString();
}

std::shared_ptr<TWLDeviceInfo> TWLNikonCamera::deviceInfo() const { return device_->deviceInfo(); }

std::shared_ptr<TWLCameraDiscoveryService> TWLNikonCamera::service() const { return device_->service(); }

TWLCameraTransport TWLNikonCamera::cameraTransport() const {
    const auto s = service();
    return s ? s->transport() : TWLCameraTransport::Network;
}

QString TWLNikonCamera::friendlyDisplayName() const {
    const auto s = service();
    return s ? s->model() : QString();
}

// ---- Connection

void TWLNikonCamera::connectWithAuthenticationRequestCallback(AuthenticationRequestCallback authenticationRequestCallback,
                                                              AuthenticationResolvedCallback authenticationResolvedCallback,
                                                              ConnectionCompletion completionCallback) {
    connectWithFlags({}, std::move(authenticationRequestCallback), std::move(authenticationResolvedCallback),
                     std::move(completionCallback));
}

void TWLNikonCamera::connectWithFlags(const QVariantMap&, AuthenticationRequestCallback authenticationRequestCallback,
                                      AuthenticationResolvedCallback authenticationResolvedCallback,
                                      ConnectionCompletion completionCallback) {
    setConnectionState(TWLCameraConnectionState::Connecting);
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    device_->connectToDevice(
        [weak, completionCallback](const std::optional<platform::Error>& error) {
            auto self = weak.lock();
            if (!self) {
                if (completionCallback)
                    completionCallback(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected), std::nullopt);
                return;
            }
            if (error) {
                self->setConnectionState(TWLCameraConnectionState::NotConnected);
                if (completionCallback) completionCallback(error, std::nullopt);
                return;
            }
            const auto info = self->device_->deviceInfo();
            self->usesExtendedISOPropertyCode_ = info && info->supportsProperty(extendedISOPropertyCode);
            self->usesLiveViewZoomArea_ = info && info->supportsProperty(liveViewZoomAreaPropertyCode);
            self->setConnectionState(TWLCameraConnectionState::Connected);
            const auto warnings = self->connectionWarnings();
            if (completionCallback)
                completionCallback(std::nullopt,
                                   warnings.isEmpty() ? std::nullopt : std::optional<QList<TWLCameraConnectionWarning>>(warnings));
        },
        [authenticationRequestCallback](std::shared_ptr<TWLCameraAuthenticationContext> context) {
            if (authenticationRequestCallback) authenticationRequestCallback(context);
        },
        [authenticationResolvedCallback] {
            if (authenticationResolvedCallback) authenticationResolvedCallback();
        });
}

void TWLNikonCamera::disconnectWithFlags(const QVariantMap&, TWLErrorCompletion completionCallback,
                                         const platform::DispatchQueuePtr& callbackQueue) {
    disconnect(std::move(completionCallback), callbackQueue);
}

void TWLNikonCamera::disconnect(TWLErrorCompletion completionCallback, const platform::DispatchQueuePtr& callbackQueue) {
    const auto queue = callbackQueue ? callbackQueue : platform::DispatchQueue::main();
    beginRequestedDisconnection();
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    device_->disconnectFromDevice(
        [weak, completionCallback](const std::optional<platform::Error>& error) {
            auto self = weak.lock();
            if (self) self->resetNetworkState();
            if (completionCallback) completionCallback(error);
            if (self) self->setDisconnectionWasExpected(false);
        },
        queue);
}

void TWLNikonCamera::resetNetworkState() { setConnectionState(TWLCameraConnectionState::NotConnected); }

void TWLNikonCamera::deviceDidEncounterConnectionFailure(TWLPTPDevice&) {
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->resetNetworkState();
    });
}

void TWLNikonCamera::deviceDidGetEvents(TWLPTPDevice&, const QList<TWLPTPMessage>&) {}

bool TWLNikonCamera::supportsCommandCategories(TWLCameraAvailableCommandCategory) const { return false; }

// ---- Not built yet

void TWLNikonCamera::notAvailable(const TWLErrorCompletion& completion) {
    deliverError(platform::DispatchQueue::main(), completion, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
}

void TWLNikonCamera::setCurrentCommandCategories(TWLCameraAvailableCommandCategory, TWLErrorCompletion completion) {
    notAvailable(completion);
}
void TWLNikonCamera::updateClockTo(const QDateTime&, TWLErrorCompletion completion) { notAvailable(completion); }
void TWLNikonCamera::beginLiveViewStreamWithDelivery(Delivery, const platform::DispatchQueuePtr&, TerminationHandler handler) {
    if (handler)
        deliver(platform::DispatchQueue::main(), [handler] {
            handler(TWLCameraLiveViewTerminationReason::Failed, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
        });
}
void TWLNikonCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& queue,
                                                     const QVariantMap&, TerminationHandler handler) {
    beginLiveViewStreamWithDelivery(std::move(delivery), queue, std::move(handler));
}
void TWLNikonCamera::setLiveViewZoomCenterPoint(const QPointF&, TWLErrorCompletion completion) { notAvailable(completion); }
void TWLNikonCamera::setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>&, TWLErrorCompletion completion) {
    notAvailable(completion);
}
void TWLNikonCamera::touchAFAtPoint(const QPointF&, TWLErrorCompletion completion) { notAvailable(completion); }
void TWLNikonCamera::engageAutoFocus(TWLErrorCompletion completion) { notAvailable(completion); }
void TWLNikonCamera::disengageAutoFocus(TWLErrorCompletion completion) { notAvailable(completion); }
void TWLNikonCamera::engageShutter(TWLErrorCompletion completion) { notAvailable(completion); }
void TWLNikonCamera::disengageShutter(TWLErrorCompletion completion) { notAvailable(completion); }
void TWLNikonCamera::invokeOneShotShutterExplicitlyEngagingAutoFocus(bool, TWLErrorCompletion completion) {
    notAvailable(completion);
}
void TWLNikonCamera::driveFocusByAmount(TWLFocusDriveAmount, TWLFocusDriveDirection, TWLErrorCompletion completion) {
    notAvailable(completion);
}
void TWLNikonCamera::startVideoRecording(TWLErrorCompletion completion) { notAvailable(completion); }
void TWLNikonCamera::endVideoRecording(TWLErrorCompletion completion) { notAvailable(completion); }

}  // namespace TarnwellCore
