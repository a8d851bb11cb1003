/*
 * Runs a PTP session with a Canon EOS camera, from the connection sequence through event fetching
 * and property writes to shutdown. The connection steps are chosen from the service's model and
 * kind, and along the way they start a repeating ping and a first event fetch. Fetches run on the
 * camera queue, rearm a watchdog that fetches again after silence, and pass events to the delegate
 * on the main queue. mutex_ guards the device info, host name and timers, while pending work holds
 * the device weakly so that it does not keep it alive.
 */
#include "TarnwellCore/Canon/PTPIP/RVCanonPTPDevice.h"

#include "TarnwellCore/Canon/RVEOSCameraDeviceIdentification.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"
#include "platform/foundation/AssertOn.h"

namespace TarnwellCore {

namespace {

platform::Error errorWithCode(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
}  // namespace

// The delegate is set after construction because a weak pointer to the device exists only once a
// shared_ptr owns it.
std::shared_ptr<RVCanonPTPDevice> RVCanonPTPDevice::create(std::shared_ptr<RVEOSService> service) {
    std::shared_ptr<RVCanonPTPDevice> device(new RVCanonPTPDevice(std::move(service)));
    device->transport()->setDelegate(std::weak_ptr<TWLPTPTransportDelegate>(device), device->cameraDispatchQueue());
    return device;
}

// The base class is initialised before service_, so createTransport runs before the pointer is
// moved from.
RVCanonPTPDevice::RVCanonPTPDevice(std::shared_ptr<RVEOSService> service)
    : TWLPTPDevice(service->createTransport()), service_(std::move(service)) {
    setupAllowedPowerShotPTPMessages();
}

// stopTimers does not use shared_from_this, which would throw during destruction.
RVCanonPTPDevice::~RVCanonPTPDevice() { stopTimers(); }

// The list is consulted by isSafeToSendCommand for legacy PowerShot models. The connection steps
// write through writeOnCameraQueue and are not matched against it.
void RVCanonPTPDevice::setupAllowedPowerShotPTPMessages() {
    allowedPowerShotMessages_ = {0x1002, 0x1003, 0x1001, 0x9114, 0x9115, 0x9116, 0x9110, 0x9153,
                                 0x9128, 0x9129, 0x9101, 0x9102, 0x9103, 0x910A, 0x9001, 0x901B};
}

// A transport other than PTP/IP gives 0.
quint32 RVCanonPTPDevice::sessionId() const {
    if (auto ip = std::dynamic_pointer_cast<TWLPTPIPTransport>(transport())) return ip->sessionId();
    return 0;
}

QString RVCanonPTPDevice::deviceHostName() const {
    std::lock_guard lock(mutex_);
    return deviceHostName_;
}

// The caller gets its own reference, so the info stays valid even if resetNetworkState clears the
// field meanwhile.
std::shared_ptr<TWLPTPDeviceInfo> RVCanonPTPDevice::deviceInfo() const {
    std::lock_guard lock(mutex_);
    return deviceInfo_;
}

bool RVCanonPTPDevice::pingTimerRunning() const {
    std::lock_guard lock(mutex_);
    return devicePingKeepAliveTimer_ != nullptr;
}

void RVCanonPTPDevice::writeOnCameraQueue(const TWLPTPMessage& message, TWLPTPTransport::ResponseCompletion completion,
                                          platform::DispatchQueuePtr queue) {
    // The transport is captured instead of the device, so a queued write is still issued after the
    // device is gone. The completion queue is separate from the camera queue on which the request
    // is written.
    auto transport = this->transport();
    cameraDispatchQueue()->async([transport, message, completion, queue] {
        transport->writeRequest(message, nullptr, completion, queue);
    });
}

// ---- Connection

TWLPTPDevice::ConnectionStep RVCanonPTPDevice::writeStep(quint16 code, QList<quint32> parameters) {
    std::weak_ptr<RVCanonPTPDevice> weak = std::static_pointer_cast<RVCanonPTPDevice>(shared_from_this());
    // Building a step sends nothing; the request is written when the step runs. Just the error is
    // passed on to done, and the response message is not looked at.
    return [weak, code, parameters](ErrorCompletion done) {
        auto self = weak.lock();
        if (!self) return done(errorWithCode(TWLErrorCode::NotConnected));
        self->writeOnCameraQueue(
            TWLPTPMessage(TWLPTPMessage::typeCommand, code, parameters, std::nullopt),
            [done](const std::optional<TWLPTPMessage>&, const std::optional<platform::Error>& error) { done(error); },
            self->cameraDispatchQueue());
    };
}

// The order is the transport's own steps, a settling wait, remote mode, a first ping, event mode,
// the request for events, device info and a first event fetch. A legacy PowerShot skips the wait,
// the ping and the request for events.
QList<TWLPTPDevice::ConnectionStep> RVCanonPTPDevice::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>& service, AuthenticationRequestBlock authenticationRequestBlock,
    AuthenticationResolvedBlock authenticationResolvedBlock) {
    auto eos = std::dynamic_pointer_cast<RVEOSService>(service);
    if (!eos) {
        // A wrong service gives one step that fails, so the error reaches the caller in the same
        // way as other connection failures.
        return {[](ErrorCompletion done) {
            done(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected,
                                                 QStringLiteral("Tried to connect to a non-Canon service.")));
        }};
    }
    const bool lowEnd = RVEOSCameraDeviceIdentification::modelIsLowEndDevice(eos->model());
    const bool powerShot = eos->isLegacyPowerShot();
    // Event mode 2 is for low-end models off USB; the same model on USB gets 1. For the remote
    // mode the PowerShot test comes first, so a low-end PowerShot gets 0x11 and not 0x15. Both
    // must be set before the steps are built, since writeStep captures the values at that moment.
    connectionEventMode_ = lowEnd && eos->transport() != TWLCameraTransport::USB ? 2 : 1;
    connectionRemoteMode_ = powerShot ? 0x11 : lowEnd ? 0x15 : 0x05;

    std::weak_ptr<RVCanonPTPDevice> weak = std::static_pointer_cast<RVCanonPTPDevice>(shared_from_this());
    QList<ConnectionStep> steps = transport()->connectionStepsForService(service, std::move(authenticationRequestBlock),
                                                                         std::move(authenticationResolvedBlock));
    if (!powerShot) {
        steps.append([weak](ErrorCompletion done) {
            auto self = weak.lock();
            if (!self) return done(errorWithCode(TWLErrorCode::NotConnected));
            // The flag goes up once the wait is scheduled, so whoever sees it may move the Clock on.
            self->cameraDispatchQueue()->async([weak, done] {
                auto s = weak.lock();
                if (!s) return done(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
                // done is called even if the device disappears during the wait, so the sequence
                // does not hang. The flag drops before done, so the next step no longer sees the
                // device as settling.
                s->cameraDispatchQueue()->asyncAfter(settleSeconds, [weak, done] {
                    if (auto t = weak.lock()) t->settling_ = false;
                    done(std::nullopt);
                });
                s->settling_ = true;
            });
        });
    }
    steps.append(writeStep(setRemoteModeOperation, {connectionRemoteMode()}));
    if (!powerShot) {
        const ConnectionStep ping = writeStep(pingOperation, {});
        // The repeating timer starts only after this first ping has gone through without an error.
        steps.append([weak, ping](ErrorCompletion done) {
            ping([weak, done](const std::optional<platform::Error>& error) {
                if (!error)
                    if (auto self = weak.lock()) self->startPingTimer();
                done(error);
            });
        });
    }
    steps.append(writeStep(setEventModeOperation, {connectionEventMode()}));
    if (!powerShot) steps.append(writeStep(requestEventsOperation, {requestEventsParameter}));
    steps.append([weak](ErrorCompletion done) {
        auto self = weak.lock();
        if (!self) return done(errorWithCode(TWLErrorCode::NotConnected));
        self->writeOnCameraQueue(
            TWLPTPMessage::requestWithCommand(0x1001),
            [weak, done](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>& error) {
                if (error) return done(error);
                auto self = weak.lock();
                if (!self) return done(errorWithCode(TWLErrorCode::NotConnected));
                std::shared_ptr<TWLPTPDeviceInfo> info;
                if (response && response->dataPhase())
                    info = TWLPTPDeviceInfo::fromDeviceInfoPayload(*response->dataPhase());
                // A response without a data phase and one whose info cannot be parsed end in the
                // same error.
                if (!info) return done(errorWithCode(TWLErrorCode::GenericProtocolFailure));
                {
                    // Info and host name change together under one lock. The block ends before
                    // done is called, because the following step locks the same mutex when it arms
                    // the watchdog.
                    std::lock_guard lock(self->mutex_);
                    self->deviceInfo_ = info;
                    self->deviceHostName_ = info->model();
                }
                done(std::nullopt);
            },
            self->cameraDispatchQueue());
    });
    steps.append([weak](ErrorCompletion done) {
        auto self = weak.lock();
        if (!self) return done(std::nullopt);
        // The result of this first fetch is ignored, so a camera that fails to deliver events
        // still connects. The call also arms the event watchdog for the first time in the
        // sequence.
        self->fetchAndUpdateFromEvents([done](const std::optional<platform::Error>&) { done(std::nullopt); },
                                       self->cameraDispatchQueue());
    });
    return steps;
}

// ---- Timers

void RVCanonPTPDevice::startPingTimer() {
    std::weak_ptr<RVCanonPTPDevice> weak = std::static_pointer_cast<RVCanonPTPDevice>(shared_from_this());
    auto timer = platform::DispatchSourceTimer::make(cameraDispatchQueue());
    timer->schedule(platform::seconds(pingIntervalSeconds), platform::seconds(pingIntervalSeconds));
    timer->setEventHandler([weak] {
        // No callback is given, so the result of a ping is not handled here.
        if (auto self = weak.lock()) self->sendPTPCommand(pingOperation, std::nullopt, self->cameraDispatchQueue(), nullptr);
    });
    platform::DispatchSourceTimerPtr old;
    {
        std::lock_guard lock(mutex_);
        // The timers are swapped under the lock and the old one is cancelled outside it, so
        // calling this again leaves one ping timer running.
        old = std::exchange(devicePingKeepAliveTimer_, timer);
    }
    if (old) old->cancel();
    // The timer delivers nothing until it is resumed, which comes after the old one is cancelled.
    timer->resume();
}

// Sets a one-shot timer that replaces the previous one. Each fetch arms it again and its handler
// fetches in turn, so a silent camera is still polled every eventWatchdogSeconds.
void RVCanonPTPDevice::armEventWatchdog() {
    std::weak_ptr<RVCanonPTPDevice> weak = std::static_pointer_cast<RVCanonPTPDevice>(shared_from_this());
    auto timer = platform::DispatchSourceTimer::make(cameraDispatchQueue());
    timer->schedule(platform::seconds(eventWatchdogSeconds));
    timer->setEventHandler([weak] {
        if (auto self = weak.lock()) self->handleSignificantTimeSinceLastEventRequest();
    });
    platform::DispatchSourceTimerPtr old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(eventStreamKeepAliveTimer_, timer);
    }
    if (old) old->cancel();
    timer->resume();
}

// Both pointers are taken out under the lock, so a second call finds null and does nothing. The
// destructor and resetNetworkState both rely on this.
void RVCanonPTPDevice::stopTimers() {
    platform::DispatchSourceTimerPtr ping, watchdog;
    {
        std::lock_guard lock(mutex_);
        ping = std::exchange(devicePingKeepAliveTimer_, nullptr);
        watchdog = std::exchange(eventStreamKeepAliveTimer_, nullptr);
    }
    if (ping) ping->cancel();
    if (watchdog) watchdog->cancel();
}

void RVCanonPTPDevice::handleSignificantTimeSinceLastEventRequest() {
    // An error is just logged, because the fetch has already armed the next watchdog by the time
    // it can fail.
    fetchAndUpdateFromEvents(
        [](const std::optional<platform::Error>& error) {
            if (error)
                TWL_LOG_ERROR(QStringLiteral("Fetch events in response to timeout got error ") + error->localizedDescription());
        },
        cameraDispatchQueue());
}

// ---- Events

void RVCanonPTPDevice::fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue) {
    // A caller already on the camera queue runs the fetch directly, and others are moved there
    // first.
    if (cameraDispatchQueue()->isCurrent()) return fetchOnCameraQueue(std::move(completion), std::move(queue));
    std::weak_ptr<RVCanonPTPDevice> weak = std::static_pointer_cast<RVCanonPTPDevice>(shared_from_this());
    cameraDispatchQueue()->async([weak, completion, queue] {
        if (auto self = weak.lock()) self->fetchOnCameraQueue(completion, queue);
    });
}

void RVCanonPTPDevice::fetchOnCameraQueue(ErrorCompletion completion, platform::DispatchQueuePtr queue) {
    // lastEventDate_ is read and written here without the mutex, so this method must stay on the
    // camera queue.
    platform::assertOn(cameraDispatchQueue());
    // Armed before the throttle check, so a call that sends nothing also pushes the watchdog back.
    armEventWatchdog();
    const auto now = platform::Clock::shared().now();
    // A call too soon after the last request reports success without asking the camera. Its
    // completion is still posted to the queue, not called inline, so callers see the same order in
    // both cases.
    if (lastEventDate_ && now - *lastEventDate_ < platform::seconds(eventThrottleSeconds)) {
        if (completion) queue->async([completion] { completion(std::nullopt); });
        return;
    }
    // Stamped before the request is written, so calls made while it is under way are throttled
    // too, and a failed request counts like a successful one.
    lastEventDate_ = now;
    std::weak_ptr<RVCanonPTPDevice> weak = std::static_pointer_cast<RVCanonPTPDevice>(shared_from_this());
    transport()->writeRequest(
        TWLPTPMessage::requestWithCommand(getEventOperation), nullptr,
        [weak, completion, queue](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>&) {
            const std::optional<QByteArray> data = response ? response->dataPhase() : std::nullopt;
            // A transport error gives no data and is reported as the same error as a short answer.
            // Four bytes are the least that can hold a record size; exactly four give no events
            // but still count as success.
            if (!data || data->size() < 4) {
                if (completion)
                    queue->async([completion] { completion(errorWithCode(TWLErrorCode::InvalidPropertyValue)); });
                return;
            }
            const QList<EOSPTPEvent> events = EOSPTPEvent::eventsFromDataPhase(*data);
            auto self = weak.lock();
            if (self && !events.isEmpty()) {
                // The device and its delegate are looked up again on the main queue, as either may
                // be gone by then. This is posted before the completion, so with the main queue as
                // completion queue the delegate hears of the events first.
                platform::DispatchQueue::main()->async([weak, events] {
                    auto device = weak.lock();
                    if (!device) return;
                    if (auto d = std::dynamic_pointer_cast<RVCanonPTPDeviceDelegate>(device->delegate().lock()))
                        d->deviceDidGetEOSEvents(*device, events);
                });
            }
            if (completion) queue->async([completion] { completion(std::nullopt); });
        },
        cameraDispatchQueue());
}

// ---- Commands

bool RVCanonPTPDevice::isSafeToSendCommand(quint16 operationCode) const {
    // Other models may send anything; the list applies to legacy PowerShots alone.
    if (!service_->isLegacyPowerShot()) return true;
    return allowedPowerShotMessages_.contains(operationCode);
}

void RVCanonPTPDevice::sendPTPMessage(const TWLPTPMessage& message, Preflight preflight,
                                      platform::DispatchQueuePtr callbackQueue, CommandCallback callback) {
    if (isSafeToSendCommand(message.command()))
        return TWLPTPDevice::sendPTPMessage(message, std::move(preflight), std::move(callbackQueue), std::move(callback));
    TWL_LOG_WARNING(QStringLiteral("Denying send of PTP command 0x%1").arg(message.command(), 2, 16, QLatin1Char('0')));
    // The preflight still runs for a refused command, so a user who cancels gets CancelledByUser
    // and otherwise the caller gets NotAvailable.
    const bool go = !preflight || preflight();
    if (callback) callback(errorWithCode(go ? TWLErrorCode::NotAvailable : TWLErrorCode::CancelledByUser), std::nullopt);
}

// The size field counts itself and the code, so a 4-byte value gives a size of 12.
QByteArray RVCanonPTPDevice::propertyDataPhase(quint32 code, const QByteArray& value) {
    return DataWriter().writeU32(quint32(8 + value.size())).writeU32(code).writeData(value).take();
}

void RVCanonPTPDevice::setEOSProperty(quint32 code, const QByteArray& value, PropertyCallback callback,
                                      platform::DispatchQueuePtr callbackQueue) {
    // Without a connection nothing is written, and the callback is posted with NotConnected and
    // emptyRecordMarker.
    if (!connected()) {
        if (callback)
            callbackQueue->async([callback] { callback(errorWithCode(TWLErrorCode::NotConnected), emptyRecordMarker); });
        return;
    }
    writeOnCameraQueue(
        TWLPTPMessage(TWLPTPMessage::typeCommand, setDevicePropValueExOperation, QList<quint32>{},
                      propertyDataPhase(code, value)),
        [callback](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>& error) {
            if (!callback) return;
            // A transport error comes with code 0. Without an error the second argument is the
            // camera's response code, or emptyRecordMarker if there was no response, so callers
            // must check it to know whether the camera accepted the value.
            if (error) return callback(error, 0);
            callback(std::nullopt, response ? response->responseCode() : emptyRecordMarker);
        },
        callbackQueue);
}

void RVCanonPTPDevice::setEOSProperty(quint32 code, quint32 intValue, PropertyCallback callback,
                                      platform::DispatchQueuePtr callbackQueue) {
    // The number is written as four bytes and then takes the same path as raw data.
    setEOSProperty(code, DataWriter().writeU32(intValue).take(), std::move(callback), std::move(callbackQueue));
}

// ---- Disconnection

void RVCanonPTPDevice::performCustomDisconnectionStepsOnQueue(platform::DispatchQueuePtr queue,
                                                              std::function<void()> done) {
    std::weak_ptr<RVCanonPTPDevice> weak = std::static_pointer_cast<RVCanonPTPDevice>(shared_from_this());
    // Event mode is switched off before remote mode, the reverse of the connection order. The
    // second command is sent from the callback of the first, so they do not overlap, and errors
    // are ignored so that done is reached even if the camera no longer answers.
    sendPTPCommand(setEventModeOperation, DataWriter().writeU32(0).take(), queue,
                   [weak, queue, done](const auto&, const auto&) {
                       auto self = weak.lock();
                       if (!self) return done();
                       self->sendPTPCommand(setRemoteModeOperation, DataWriter().writeU32(0).take(), queue,
                                            [done](const auto&, const auto&) { done(); });
                   });
}

// Just the device info is cleared here; the host name keeps its last value. In the asynchronous
// case the clearing waits for the main queue, so deviceInfo may return the old object for a while.
// shared_from_this is used, so this must not be called from the destructor.
void RVCanonPTPDevice::resetNetworkState(bool asynchronously) {
    TWLPTPDevice::resetNetworkState(asynchronously);
    stopTimers();
    service_->forceRemoval();
    std::weak_ptr<RVCanonPTPDevice> weak = std::static_pointer_cast<RVCanonPTPDevice>(shared_from_this());
    auto clear = [weak] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->deviceInfo_.reset();
        }
    };
    if (asynchronously)
        platform::DispatchQueue::main()->async(clear);
    else
        clear();
}

}  // namespace TarnwellCore
