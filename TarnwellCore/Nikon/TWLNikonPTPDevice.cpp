/*
 * Runs the PTP conversation with a camera: connection steps, event fetches and the cached device
 * info. Requests are sent from the camera queue and answered there, while parsed events are passed
 * to the delegate on the main queue. The connection steps depend on their order, because the
 * vendor codes are merged into the info that the first device step stores. One mutex guards the
 * info pointer and the time of the last event fetch. Callbacks hold the device weakly, so a
 * pending answer does not keep it alive.
 */
#include "TarnwellCore/Nikon/TWLNikonPTPDevice.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLNikonDiscoveryService.h"
#include "TarnwellCore/Nikon/Transport/NikonPTPPayloads.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"
#include "platform/foundation/AssertOn.h"

namespace TarnwellCore {

namespace {
constexpr quint16 getDeviceInfoOperation = 0x1001;
constexpr quint16 responseOK = 0x2001;
}  // namespace

TWLNikonPTPDevice::TWLNikonPTPDevice(TWLPTPTransportPtr transport, std::shared_ptr<TWLNikonDiscoveryService> service)
    : TWLPTPDevice(std::move(transport)), service_(std::move(service)) {}

// The service must not be null, as it is used at once. The constructor is protected, hence the
// plain new instead of make_shared. The delegate is set only afterwards because it needs the
// finished shared_ptr.
std::shared_ptr<TWLNikonPTPDevice> TWLNikonPTPDevice::create(const std::shared_ptr<TWLNikonDiscoveryService>& service) {
    auto transport = service->createTransport();
    std::shared_ptr<TWLNikonPTPDevice> device(new TWLNikonPTPDevice(transport, service));
    transport->setDelegate(device, transport->transportQueue());
    return device;
}

// Only an IP transport has a session id here; with any other transport the result is 0.
quint32 TWLNikonPTPDevice::sessionId() const {
    const auto ip = std::dynamic_pointer_cast<TWLPTPIPTransport>(transport());
    return ip ? ip->sessionId() : 0;
}

// An empty string means either that the transport is not an IP one or that it has no host name to
// give.
QString TWLNikonPTPDevice::deviceHostName() const {
    const auto ip = std::dynamic_pointer_cast<TWLPTPIPTransport>(transport());
    return ip ? ip->deviceHostName().value_or(QString()) : QString();
}

std::shared_ptr<TWLPTPDeviceInfo> TWLNikonPTPDevice::deviceInfo() const {
    // The lock covers the pointer, not the contents of the object. The caller gets its own
    // shared_ptr, so the info stays alive even if a reset clears the member meanwhile.
    std::lock_guard lock(mutex_);
    return deviceInfo_;
}

void TWLNikonPTPDevice::setDeviceInfo(std::shared_ptr<TWLPTPDeviceInfo> info) {
    std::lock_guard lock(mutex_);
    deviceInfo_ = std::move(info);
}

std::shared_ptr<TWLCameraDiscoveryService> TWLNikonPTPDevice::service() const { return service_; }

std::optional<platform::Clock::TimePoint> TWLNikonPTPDevice::lastEventDate() const {
    std::lock_guard lock(mutex_);
    return lastEventDate_;
}

// ---- Connection

QList<TWLPTPDevice::ConnectionStep> TWLNikonPTPDevice::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>& service, AuthenticationRequestBlock authenticationRequestBlock,
    AuthenticationResolvedBlock authenticationResolvedBlock) {
    // The transport's steps go first because the device steps send their requests through that
    // transport.
    QList<ConnectionStep> steps =
        transport()->connectionStepsForService(service, authenticationRequestBlock, authenticationResolvedBlock);
    steps.append(deviceConnectionSteps());
    return steps;
}

TWLPTPDevice::ConnectionStep TWLNikonPTPDevice::getDeviceInfoStep() {
    // A step may be run long after it was made. It holds the device weakly and reports
    // NotConnected if the device has gone by then.
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    return [weak](ErrorCompletion done) {
        auto base = weak.lock();
        if (!base) return done(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
        // The strong pointer keeps the device alive until this block has run; the answer handler
        // below goes back to the weak one.
        base->cameraDispatchQueue()->async([base, weak, done] {
            base->transport()->writeRequest(
                TWLPTPMessage::requestWithCommand(getDeviceInfoOperation), nullptr,
                [weak, done](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>& error) {
                    auto self = std::static_pointer_cast<TWLNikonPTPDevice>(weak.lock());
                    if (!self) return done(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
                    // Stored before the error is looked at, so a data phase that arrives together
                    // with an error is still kept, although the step then fails.
                    if (response && response->dataPhase() && !response->dataPhase()->isEmpty())
                        self->setDeviceInfo(TWLPTPDeviceInfo::fromDeviceInfoPayload(*response->dataPhase()));
                    if (error) return done(error);
                    // No error is not enough for success: without any stored info the later steps
                    // and the choice of event operation would have nothing to work with.
                    if (!self->deviceInfo()) return done(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure));
                    done(std::nullopt);
                },
                base->cameraDispatchQueue());
        });
    };
}

QList<TWLPTPDevice::ConnectionStep> TWLNikonPTPDevice::deviceConnectionSteps() {
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    // Sends the request from the camera queue; the answer comes there too.
    auto request = [weak](ErrorCompletion done, quint16 code, std::optional<QList<quint32>> params,
                          std::function<void(const std::shared_ptr<TWLNikonPTPDevice>&, const std::optional<TWLPTPMessage>&,
                                             const std::optional<platform::Error>&)> answer) {
        auto base = weak.lock();
        if (!base) return done(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
        base->cameraDispatchQueue()->async([base, weak, code, params, answer] {
            base->transport()->writeRequest(
                TWLPTPMessage::requestWithCommand(code, params), nullptr,
                [weak, answer](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>& error) {
                    answer(std::static_pointer_cast<TWLNikonPTPDevice>(weak.lock()), response, error);
                },
                base->cameraDispatchQueue());
        });
    };
    ConnectionStep vendorCodes = [request](ErrorCompletion done) {
        request(done, getVendorPropertyCodesOperation, std::nullopt,
                [done](const auto& self, const auto& response, const auto& error) {
                    // Only a transport error fails this step. A response other than OK, or one
                    // without data, leaves the info as it was and the connection goes on.
                    if (error) return done(error);
                    if (self && response && response->responseCode() == responseOK && response->dataPhase() &&
                        !response->dataPhase()->isEmpty()) {
                        // The info can be null here, for example when a reset cleared it between
                        // the two steps.
                        if (const auto info = self->deviceInfo())
                            info->updateWithSupportedVendorPropertyCodes(parseVendorPropertyCodes(*response->dataPhase()));
                    }
                    done(std::nullopt);
                });
    };
    ConnectionStep remoteMode = [request](ErrorCompletion done) {
        // The request carries one parameter, 0, and the step's result is the transport's error
        // alone.
        request(done, remoteModeOperation, QList<quint32>{0},
                [done](const auto&, const auto&, const auto& error) { done(error); });
    };
    // GetDeviceInfo has to come first, since the vendor codes are added to the info it stores.
    return {getDeviceInfoStep(), vendorCodes, remoteMode};
}

void TWLNikonPTPDevice::resetNetworkState(bool asynchronously) {
    if (service_) service_->forceRemoval();
    // In the asynchronous case the info is cleared later, on the main queue, so it may still be
    // readable when this method returns. The base class reset below does not wait for it.
    if (asynchronously) {
        std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = std::static_pointer_cast<TWLNikonPTPDevice>(weak.lock())) self->setDeviceInfo(nullptr);
        });
    } else {
        setDeviceInfo(nullptr);
    }
    TWLPTPDevice::resetNetworkState(asynchronously);
}

// ---- Events

void TWLNikonPTPDevice::fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue) {
    platform::assertOn(cameraDispatchQueue());
    // The completion is called only when a queue was given as well, and always through that queue,
    // never directly from here.
    auto finish = [completion, queue](std::optional<platform::Error> error) {
        if (completion && queue) queue->async([completion, error] { completion(error); });
    };
    const auto now = platform::Clock::shared().now();
    {
        std::lock_guard lock(mutex_);
        // A call that comes too early ends without an error and sends nothing. After a fetch at
        // 10.00 s, a call at 10.05 s is skipped and one at 10.20 s goes out. Skipped calls leave
        // the date alone, so frequent polling cannot postpone the next fetch for ever.
        if (lastEventDate_ && now - *lastEventDate_ < platform::seconds(minimumEventFetchSpacing)) return finish(std::nullopt);
        // Set before the request is sent, so a fetch that fails also counts towards the spacing.
        lastEventDate_ = now;
    }
    const auto info = deviceInfo();
    // Without device info the camera's operations are unknown, and GetEvent is used.
    const quint16 operation =
        info && info->supportsOperation(getEventExOperation) ? getEventExOperation : getEventOperation;
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    transport()->writeRequest(
        TWLPTPMessage::requestWithCommand(operation), nullptr,
        [weak, operation, finish](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>&) {
            const std::optional<QByteArray> data = response ? response->dataPhase() : std::nullopt;
            // A missing response and a data phase of at most one byte end the same way, whatever
            // error the transport gave.
            if (!data || data->size() <= 1) return finish(TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidPropertyValue));
            const QList<TWLPTPMessage> events = operation == getEventExOperation ? parseGetEventExResponsePayload(*data)
                                                                                 : parseGetEventResponsePayload(*data);
            if (!events.isEmpty()) {
                // The delegate is called on the main queue while finish goes to the caller's
                // queue, so the completion may run before the delegate has seen the events.
                platform::DispatchQueue::main()->async([weak, events] {
                    auto self = weak.lock();
                    if (!self) return;
                    if (auto delegate = self->delegate().lock()) delegate->deviceDidGetEvents(*self, events);
                });
            }
            finish(std::nullopt);
        },
        cameraDispatchQueue());
}

QList<TWLPTPMessage> TWLNikonPTPDevice::parseGetEventResponsePayload(QByteArrayView payload) {
    return NikonPTPPayloads::getEventEvents(payload);
}

QList<TWLPTPMessage> TWLNikonPTPDevice::parseGetEventExResponsePayload(QByteArrayView payload) {
    return NikonPTPPayloads::getEventExEvents(payload);
}

QList<quint16> TWLNikonPTPDevice::parseVendorPropertyCodes(QByteArrayView payload) {
    return NikonPTPPayloads::vendorPropertyCodes(payload);
}

}  // namespace TarnwellCore
