/*
 * Connects to a camera over PTP/IP, polls it for property changes and tears the connection down.
 * Connecting is a list of steps, each of which gets a completion and reports success as no error.
 * A new connection starts with the transport's handshake and a resumed one takes over the session
 * a FujiService holds; both then open the session, set the operation mode, read and write the
 * remote shooting state and ask for capabilities. Requests go to the transport on the camera
 * queue. Steps hold the device weakly, and a mutex guards the service and device information,
 * which can be read from other threads.
 */
#include "TarnwellCore/Fuji/Transport/FujiPTPIPDevice.h"

#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryService.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/DeviceInfo/FujiService.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPIPTransport.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPPayloads.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "platform/foundation/AssertOn.h"

namespace TarnwellCore {

namespace {

// An empty description selects the overload without text, so that no error is built with a blank
// message.
platform::Error failure(TWLErrorCode code, const QString& description = {}) {
    return description.isEmpty() ? TWLError::errorWithTWLErrorCode(code) : TWLError::errorWithTWLErrorCode(code, description);
}

// Keeps the number the camera answered with, such as 0x2002, and marks it as a Fuji code, whereas
// failure() carries one of the library's own codes.
platform::Error cameraError(quint16 responseCode) {
    return TWLError::errorWithCameraResponseCode(responseCode, TWLErrorCameraDomain::Fuji);
}

const QString invalidResume = QStringLiteral("Invalid state when resuming session.");
const QString invalidSetResponse = QStringLiteral("Got invalid response from set device property value command");

// The state the operation-mode step, its prompt timer and the prompt's
// cancellation share: all on the camera queue, and the step completes once.
// The prompt's context holds it weakly, so that a context kept after the
// step holds none of the caller's blocks.
struct OperationModeStep {
    TWLPTPTransport::ErrorCompletion done;
    std::function<void()> resolved;  // the authentication-resolved call, on main
    // Set as soon as the camera's reply is handled; from then on a late prompt or cancellation
    // does nothing.
    bool replyArrived = false;
    // Decides whether the resolved call is due: a step that never prompted has nothing to resolve.
    bool promptShown = false;
    bool finished = false;
    // Zero means that no timer is pending.
    platform::Clock::TimerId timer = 0;

    void stopTimer() {
        if (timer) platform::Clock::shared().cancel(timer);
        timer = 0;
    }
    // Completes the step once; then, when the prompt was shown, the resolved call.
    void finish(const std::optional<platform::Error>& error, bool resolveAfter) {
        if (finished) return;
        // The flag is set before the completion runs, so a call that comes back in here returns at
        // once.
        finished = true;
        stopTimer();
        // The blocks are moved out and the members cleared before the call, so the state no longer
        // holds what they captured, even if something keeps the state itself.
        auto completion = std::move(done);
        auto resolve = std::move(resolved);
        done = nullptr;
        resolved = nullptr;
        completion(error);
        if (resolveAfter && resolve) resolve();
    }
};

}  // namespace

// The transport starts with an empty delegate, because no shared_ptr to this device exists during
// construction. attach fills it in afterwards.
FujiPTPIPDevice::FujiPTPIPDevice(std::shared_ptr<TWLCameraDiscoveryService> service)
    : TWLPTPDevice(std::make_shared<FujiPTPIPTransport>(std::weak_ptr<TWLPTPTransportDelegate>(),
                                                        platform::DispatchQueue::main())),
      service_(std::move(service)) {}

// Devices have to be owned by a shared_ptr, because the steps rely on weak_from_this, which is
// empty without one.
std::shared_ptr<FujiPTPIPDevice> FujiPTPIPDevice::create(std::shared_ptr<TWLCameraDiscoveryService> service) {
    std::shared_ptr<FujiPTPIPDevice> device(new FujiPTPIPDevice(std::move(service)));
    attach(device);
    return device;
}

// Must run once the device has its owner and before it connects. Delegate calls are asked for on
// the transport's own queue.
void FujiPTPIPDevice::attach(const std::shared_ptr<FujiPTPIPDevice>& device) {
    device->transport()->setDelegate(device, device->transport()->transportQueue());
}

// The static cast holds because the constructor installs this transport type.
std::shared_ptr<FujiPTPIPTransport> FujiPTPIPDevice::fujiTransport() const {
    return std::static_pointer_cast<FujiPTPIPTransport>(transport());
}

quint32 FujiPTPIPDevice::sessionId() const { return fujiTransport()->sessionId(); }
QString FujiPTPIPDevice::deviceHostName() const { return fujiTransport()->deviceHostName().value_or(QString()); }
std::optional<QString> FujiPTPIPDevice::deviceUid() const { return fujiTransport()->deviceUid(); }

// Null when no information is set, and also when it is of another type.
std::shared_ptr<TWLPTPDeviceInfo> FujiPTPIPDevice::deviceInfo() const {
    return std::dynamic_pointer_cast<TWLPTPDeviceInfo>(deviceInformation());
}

// The pointer is copied under the lock, so the caller's object stays valid even if another thread
// replaces it right after.
std::shared_ptr<TWLDeviceInfo> FujiPTPIPDevice::deviceInformation() const {
    std::lock_guard lock(mutex_);
    return deviceInfo_;
}

void FujiPTPIPDevice::setDeviceInformation(std::shared_ptr<TWLDeviceInfo> info) {
    std::lock_guard lock(mutex_);
    deviceInfo_ = std::move(info);
}

std::shared_ptr<TWLCameraDiscoveryService> FujiPTPIPDevice::service() const {
    std::lock_guard lock(mutex_);
    return service_;
}

void FujiPTPIPDevice::setService(std::shared_ptr<TWLCameraDiscoveryService> service) {
    std::lock_guard lock(mutex_);
    service_ = std::move(service);
}

// Each service is fetched under its own device's lock, one after the other, so two devices
// compared with each other from two threads cannot block one another. A device without a service
// equals nothing, itself included.
bool FujiPTPIPDevice::isEqual(const FujiPTPIPDevice& other) const {
    const auto mine = service();
    const auto theirs = other.service();
    return mine && theirs && mine->isEqual(*theirs);
}

// ---- Requests of the connection steps

void FujiPTPIPDevice::write(quint16 code, QList<quint32> parameters, std::optional<QByteArray> data,
                            platform::DispatchQueuePtr replyQueue, TWLPTPTransport::ResponseCompletion completion) {
    // The request only holds the device weakly while it waits for the camera queue.
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    cameraDispatchQueue()->async([weak, code, parameters, data, replyQueue, completion] {
        auto self = weak.lock();
        // The device may be released before this block runs. The completion is still called, on
        // the queue the caller chose, since a step that never completes would leave the connection
        // hanging.
        if (!self) {
            replyQueue->async([completion] { completion(std::nullopt, failure(TWLErrorCode::NotConnected)); });
            return;
        }
        self->transport()->writeRequest(TWLPTPMessage(TWLPTPMessage::typeCommand, code, parameters, data), nullptr,
                                        completion, replyQueue);
    });
}

// ---- Connection steps

QList<TWLPTPDevice::ConnectionStep> FujiPTPIPDevice::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>& service, AuthenticationRequestBlock authenticationRequestBlock,
    AuthenticationResolvedBlock authenticationResolvedBlock) {
    const auto fuji = std::dynamic_pointer_cast<FujiService>(service);
    // An unconnectable camera has no session to inherit, yet it takes the resume path too:
    // continuationStep ends it with an error without contacting the camera.
    const bool resume = fuji && (fuji->inheritedSession() || fuji->representsUnconnectableCamera());
    return connectionSteps(resume ? FujiConnectionMode::resumeInheritedSession : FujiConnectionMode::newSession, service,
                           service ? service->clientName() : QString(), std::move(authenticationRequestBlock),
                           std::move(authenticationResolvedBlock));
}

// The order of the list matters: the transport must be connected or taken over before a session
// can be opened, and the property commands need the open session. The mode changes only the start
// and the length of the list.
QList<TWLPTPDevice::ConnectionStep> FujiPTPIPDevice::connectionSteps(
    FujiConnectionMode mode, const std::shared_ptr<TWLCameraDiscoveryService>& service, const QString& clientName,
    AuthenticationRequestBlock authenticationRequest, AuthenticationResolvedBlock authenticationResolved) {
    QList<ConnectionStep> steps;
    if (mode == FujiConnectionMode::resumeInheritedSession)
        steps << continuationStep(service);
    else
        steps << fujiTransport()->fujiConnectionSteps(service, clientName, authenticationRequest, authenticationResolved);
    // A discovery probe stops here, before any session is opened.
    if (mode == FujiConnectionMode::transportOnly) return steps;
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    ConnectionStep capabilities = [weak](ErrorCompletion done) {
        auto self = std::static_pointer_cast<FujiPTPIPDevice>(weak.lock());
        if (!self) return done(failure(TWLErrorCode::NotConnected, QStringLiteral("Got invalid response from get capabilities command")));
        self->requestCapabilities(done);
    };
    steps << openSessionStep() << operationModeStep(service, std::move(authenticationRequest), std::move(authenticationResolved))
          << readRemoteShootingStateStep() << writeRemoteShootingStateStep() << capabilities;
    return steps;
}

// Takes the place of the handshake when the service already holds an open connection or stands for
// a camera that refuses one.
TWLPTPDevice::ConnectionStep FujiPTPIPDevice::continuationStep(const std::shared_ptr<TWLCameraDiscoveryService>& service) {
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    return [weak, service](ErrorCompletion done) {
        const auto fuji = std::dynamic_pointer_cast<FujiService>(service);
        if (!fuji) return done(failure(TWLErrorCode::NotConnected, invalidResume));
        if (fuji->representsUnconnectableCamera()) {
            // The entry is of no use for connecting, so its delegate is asked to remove it before
            // the step fails.
            if (const auto d = fuji->delegate()) d->serviceShouldBeForciblyRemoved(*fuji);
            return done(failure(TWLErrorCode::PairedWithAnotherDevice, QStringLiteral("Session setup failed.")));
        }
        // The service lets go of the connection: a later connection opens its own.
        const auto session = fuji->takeInheritedSession();
        auto self = std::static_pointer_cast<FujiPTPIPDevice>(weak.lock());
        // Resuming needs a session that is still there, a queue of its own that has not ended, and
        // a living device. Missing one of them ends the step before the transport is touched.
        if (!session || !session->mainQueue || session->mainQueue->ended() || !self)
            return done(failure(TWLErrorCode::NotConnected, invalidResume));
        // The block holds the device strongly until the transport has taken over the session.
        // Completing only after that makes sure the next step writes to the resumed connection.
        self->cameraDispatchQueue()->async([self, session, done] {
            self->fujiTransport()->continueInheritedSession(*session);
            TWL_LOG_INFO(QStringLiteral("Continuing session id %1 to %2").arg(session->sessionId).arg(session->deviceHostName));
            done(std::nullopt);
        });
    };
}

TWLPTPDevice::ConnectionStep FujiPTPIPDevice::openSessionStep() {
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    return [weak](ErrorCompletion done) {
        auto self = std::static_pointer_cast<FujiPTPIPDevice>(weak.lock());
        if (!self) return done(failure(TWLErrorCode::NotConnected));
        self->write(FujiPTP::OpenSession, {1}, std::nullopt, platform::DispatchQueue::main(),
                    [done](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>&) {
                        // A missing reply is the sign of failure here, which is why the error
                        // argument is not looked at.
                        if (!response)
                            return done(failure(TWLErrorCode::NotConnected,
                                                QStringLiteral("Got invalid response from open session command")));
                        const quint16 code = response->responseCode();
                        // A resumed connection runs this step as well, and its session may be open
                        // already, so 0x201E passes just like 0x2001. Another code, such as
                        // 0x2002, ends the connection as a camera error.
                        if (code == FujiPTP::ResponseOK || code == FujiPTP::ResponseSessionAlreadyOpen) return done(std::nullopt);
                        done(cameraError(code));
                    });
    };
}

// Sets the operation mode and, when the reply is slow, asks the user to act on the camera. Reply,
// timer and cancellation can come in any order; each of them is brought to the camera queue, where
// the flags in OperationModeStep decide which one counts, without a lock.
TWLPTPDevice::ConnectionStep FujiPTPIPDevice::operationModeStep(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                                AuthenticationRequestBlock authenticationRequest,
                                                                AuthenticationResolvedBlock authenticationResolved) {
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    return [weak, service, authenticationRequest, authenticationResolved](ErrorCompletion done) {
        auto self = std::static_pointer_cast<FujiPTPIPDevice>(weak.lock());
        if (!self) return done(failure(TWLErrorCode::NotConnected, invalidSetResponse));
        const auto queue = self->cameraDispatchQueue();
        const auto main = platform::DispatchQueue::main();
        queue->async([weak, queue, main, service, authenticationRequest, authenticationResolved, done] {
            auto state = std::make_shared<OperationModeStep>();
            state->done = done;
            // The caller's block runs on the main queue, and may be null when the caller has no
            // prompt to close.
            state->resolved = [main, authenticationResolved] {
                if (authenticationResolved) main->async(authenticationResolved);
            };
            // The user declined on our side before the camera answered.
            std::weak_ptr<OperationModeStep> weakState = state;
            auto cancellation = [weak, queue, weakState] {
                queue->async([weak, weakState] {
                    const auto state = weakState.lock();
                    // Cancelling comes too late once the camera has replied or the step is over;
                    // the context may also have outlived the state.
                    if (!state || state->replyArrived || state->finished) return;
                    if (state->resolved) state->resolved();
                    // The resolved call was made just above. Clearing it, and passing false to
                    // finish, keeps it from being made twice.
                    state->resolved = nullptr;
                    if (auto device = weak.lock()) device->resetNetworkState(true);
                    state->finish(failure(TWLErrorCode::CancelledByUser), false);
                });
            };
            // The timer starts before the request is written, so the wait covers the whole
            // exchange. Its callback only hops to the camera queue, where the flags may be read.
            state->timer = platform::Clock::shared().scheduleAfter(
                platform::seconds(operationModePromptSeconds),
                [queue, main, state, service, authenticationRequest, cancellation] {
                    queue->async([main, state, service, authenticationRequest, cancellation] {
                        // The reply can arrive after the timer fired but before this block got its
                        // turn; the prompt is then no longer needed.
                        if (state->replyArrived || state->finished) return;
                        // The timer has fired, so its id is dropped and stopTimer will not cancel
                        // a timer that is already spent.
                        state->timer = 0;
                        state->promptShown = true;
                        auto context = std::make_shared<TWLCameraAuthenticationContext>(
                            service ? std::optional(service->manufacturer()) : std::nullopt,
                            service ? std::optional(service->model()) : std::nullopt,
                            service ? std::optional(service->serialNumber()) : std::nullopt,
                            TWLCameraAuthenticationType::InteractWithCamera, false, cancellation, nullptr, nullptr);
                        main->async([authenticationRequest, context] {
                            if (authenticationRequest) authenticationRequest(context);
                        });
                    });
                });
            auto self = std::static_pointer_cast<FujiPTPIPDevice>(weak.lock());
            // finish also stops the timer started above, so no prompt appears for a device that is
            // gone.
            if (!self) return state->finish(failure(TWLErrorCode::NotConnected, invalidSetResponse), false);
            self->transport()->writeRequest(
                TWLPTPMessage(TWLPTPMessage::typeCommand, FujiPTP::SetDevicePropValue,
                              QList<quint32>{rawValue(FujiPTPPropertyCode::OperationMode)},
                              DataWriter().writeU16(operationModeValue).take()),
                nullptr,
                [state](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>&) {
                    // A reply that comes after a cancellation is dropped, since the step has been
                    // completed.
                    if (state->finished) return;
                    state->replyArrived = true;
                    state->stopTimer();
                    // The resolved call is due only after a prompt. A 0x2001 before the timer
                    // fires completes the step without it; a 0x200F after the prompt reports
                    // CancelledByUser first and then makes the resolved call.
                    const bool prompted = state->promptShown;
                    if (!response)
                        state->finish(failure(TWLErrorCode::NotConnected, invalidSetResponse), prompted);
                    else if (response->responseCode() == FujiPTP::ResponseAccessDenied)
                        state->finish(failure(TWLErrorCode::CancelledByUser), prompted);
                    else if (response->responseCode() == FujiPTP::ResponseOK)
                        state->finish(std::nullopt, prompted);
                    else
                        state->finish(cameraError(response->responseCode()), prompted);
                },
                queue);
        });
    };
}

// The value read is not used and the outcome is ignored, so this step reports success even without
// a reply or a device. A lost connection shows up in the write that follows.
TWLPTPDevice::ConnectionStep FujiPTPIPDevice::readRemoteShootingStateStep() {
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    return [weak](ErrorCompletion done) {
        auto self = std::static_pointer_cast<FujiPTPIPDevice>(weak.lock());
        if (!self) return done(std::nullopt);
        self->write(FujiPTP::GetDevicePropValue, {rawValue(FujiPTPPropertyCode::RemoteShootingState)}, std::nullopt,
                    platform::DispatchQueue::main(),
                    [done](const std::optional<TWLPTPMessage>&, const std::optional<platform::Error>&) { done(std::nullopt); });
    };
}

// Unlike the read before it, this step must succeed: only 0x2001 lets the connection go on. The
// value is written as 32 bits, whereas the operation mode takes 16.
TWLPTPDevice::ConnectionStep FujiPTPIPDevice::writeRemoteShootingStateStep() {
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    return [weak](ErrorCompletion done) {
        auto self = std::static_pointer_cast<FujiPTPIPDevice>(weak.lock());
        if (!self) return done(failure(TWLErrorCode::NotConnected, invalidSetResponse));
        self->write(FujiPTP::SetDevicePropValue, {rawValue(FujiPTPPropertyCode::RemoteShootingState)},
                    DataWriter().writeU32(remoteShootingStateValue).take(), platform::DispatchQueue::main(),
                    [done](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>&) {
                        if (!response) return done(failure(TWLErrorCode::NotConnected, invalidSetResponse));
                        if (response->responseCode() != FujiPTP::ResponseOK) return done(cameraError(response->responseCode()));
                        done(std::nullopt);
                    });
    };
}

// Asks for the reply on the camera queue, so the delegate gets the payload there and before the
// completion runs.
void FujiPTPIPDevice::requestCapabilities(ErrorCompletion completion) {
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    write(rawValue(FujiPTPOperationCode::GetCapabilities), {}, std::nullopt, cameraDispatchQueue(),
          [weak, completion](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>&) {
              auto self = std::static_pointer_cast<FujiPTPIPDevice>(weak.lock());
              if (!response || !self)
                  return completion(failure(TWLErrorCode::NotConnected,
                                            QStringLiteral("Got invalid response from get capabilities command")));
              if (response->responseCode() != FujiPTP::ResponseOK) return completion(cameraError(response->responseCode()));
              // A reply without data still counts as success. The payload goes only to a delegate
              // that implements the Fuji interface, and what the delegate returns does not affect
              // the connection.
              if (response->dataPhase())
                  if (auto d = std::dynamic_pointer_cast<FujiPTPIPDeviceDelegate>(self->delegate().lock()))
                      (void)d->deviceDidReceiveCapabilitiesPayload(*self, *response->dataPhase());
              completion(std::nullopt);
          });
}

// ---- Polling

void FujiPTPIPDevice::fetchEvents(EventsCompletion completion) {
    // The pending changes are read like an ordinary property, with the reply on the main queue.
    write(FujiPTP::GetDevicePropValue, {rawValue(FujiPTPPropertyCode::EventList)}, std::nullopt,
          platform::DispatchQueue::main(),
          [completion](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>& error) {
              // A transport error is passed on unchanged. When there is neither an error nor a
              // reply, a general camera error is reported, so the caller always gets a reason.
              if (error) return completion(error, std::nullopt);
              if (!response) return completion(cameraError(FujiPTP::ResponseGeneralError), std::nullopt);
              if (!response->dataPhase() || response->responseCode() != FujiPTP::ResponseOK)
                  return completion(cameraError(response->responseCode()), std::nullopt);
              const auto changes = FujiPTPPayloads::parseEventList(*response->dataPhase());
              // No value means that the payload could not be parsed, which is an error; a list
              // that is merely empty is a success.
              if (!changes) return completion(failure(TWLErrorCode::GenericProtocolFailure), std::nullopt);
              completion(std::nullopt, changes);
          });
}

// Both arguments may be null: the queue falls back to the main queue, and a missing completion is
// skipped.
void FujiPTPIPDevice::fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue) {
    if (!queue) queue = platform::DispatchQueue::main();
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    fetchEvents([weak, completion, queue](const std::optional<platform::Error>& error, const std::optional<Changes>& changes) {
        auto self = std::static_pointer_cast<FujiPTPIPDevice>(weak.lock());
        // The delegate hears of the changes before the completion is posted, so a caller that
        // reacts to the completion finds them delivered. An empty list is not passed on, and the
        // completion still runs when the device is gone.
        if (self && changes && !changes->empty())
            if (auto d = std::dynamic_pointer_cast<FujiPTPIPDeviceDelegate>(self->delegate().lock()))
                d->deviceDidReceivePropertyChanges(*self, *changes);
        if (completion) queue->async([completion, error] { completion(error); });
    });
}

void FujiPTPIPDevice::resetNetworkState(bool asynchronously) {
    // Waiting for the block is what allows it to capture a plain this, and it means that the
    // transport is reset before the service is told.
    cameraDispatchQueue()->sync([this] { transport()->resetState(); });
    // The service is copied out first, so the mutex is free again while forceRemoval calls out to
    // its delegate.
    if (const auto s = service()) s->forceRemoval();
    if (asynchronously) {
        // The device may be gone when the main queue gets to this block, so it is held weakly.
        // Until then the old device information can still be read.
        std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = std::static_pointer_cast<FujiPTPIPDevice>(weak.lock())) self->setDeviceInformation(nullptr);
        });
    } else {
        setDeviceInformation(nullptr);
    }
    // The base class gets its turn after the transport and the service have been dealt with; in
    // the asynchronous case the device information may still be set at this point.
    TWLPTPDevice::resetNetworkState(asynchronously);
}

}  // namespace TarnwellCore
