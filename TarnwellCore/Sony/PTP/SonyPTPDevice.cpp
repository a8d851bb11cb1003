#include "TarnwellCore/Sony/PTP/SonyPTPDevice.h"

#include "TarnwellCore/Core/TWLCameraDiscoveryService.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Sony/PTP/SonyPropertyDescription.h"
#include "TarnwellCore/TransportHelpers/PTPDataType.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"

namespace TarnwellCore {

namespace {

constexpr quint16 responseOK = 0x2001;
constexpr quint16 getDeviceInfoOperation = 0x1001;

platform::Error errorWithCode(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::Error refused(quint16 responseCode) {
    return TWLError::errorWithCameraResponseCode(responseCode, TWLErrorCameraDomain::Sony);
}

}  // namespace

std::shared_ptr<SonyPTPDevice> SonyPTPDevice::create(std::shared_ptr<TWLCameraDiscoveryService> service,
                                                     TWLPTPTransportPtr transport) {
    // The delegate is set here and not in the constructor, because a weak pointer to the device
    // can exist only once a shared_ptr owns it. Being weak, it does not make the transport keep
    // the device alive.
    std::shared_ptr<SonyPTPDevice> device(new SonyPTPDevice(std::move(service), std::move(transport)));
    device->transport()->setDelegate(std::weak_ptr<TWLPTPTransportDelegate>(device), device->transport()->transportQueue());
    return device;
}

SonyPTPDevice::SonyPTPDevice(std::shared_ptr<TWLCameraDiscoveryService> service, TWLPTPTransportPtr transport)
    : TWLPTPDevice(std::move(transport)), service_(std::move(service)), lastEventDate_(platform::Clock::shared().now()) {}

SonyPTPDevice::~SonyPTPDevice() {
    if (auto s = service()) s->forceRemoval();
}

QString SonyPTPDevice::deviceHostName() const {
    auto s = service();
    return s ? s->ipv4Address().value_or(QString()) : QString();
}

std::shared_ptr<TWLPTPDeviceInfo> SonyPTPDevice::deviceInfo() const {
    std::lock_guard lock(mutex_);
    return deviceInfo_;
}

void SonyPTPDevice::setDeviceInfo(std::shared_ptr<TWLPTPDeviceInfo> info) {
    std::lock_guard lock(mutex_);
    deviceInfo_ = std::move(info);
}

std::shared_ptr<TWLCameraDiscoveryService> SonyPTPDevice::service() const {
    std::lock_guard lock(mutex_);
    return service_;
}

void SonyPTPDevice::setService(std::shared_ptr<TWLCameraDiscoveryService> service) {
    std::lock_guard lock(mutex_);
    service_ = std::move(service);
}

std::optional<SonyConnectionVersion> SonyPTPDevice::protocolVersion() const {
    std::lock_guard lock(mutex_);
    return protocolVersion_;
}

// Two devices are equal when their services are; if either has no service the answer is false,
// even when a device is compared with itself.
bool SonyPTPDevice::isEqual(const SonyPTPDevice& other) const {
    const auto mine = service();
    const auto theirs = other.service();
    return mine && theirs && mine->isEqual(*theirs);
}

QList<TWLPTPDevice::ConnectionStep> SonyPTPDevice::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>& service, AuthenticationRequestBlock authenticationRequestBlock,
    AuthenticationResolvedBlock authenticationResolvedBlock) {
    QList<ConnectionStep> steps = transport()->connectionStepsForService(service, std::move(authenticationRequestBlock),
                                                                         std::move(authenticationResolvedBlock));
    steps.append(handshakeSteps());
    return steps;
}

// Each step reports through done: an empty optional for success, an error otherwise. The steps
// hold the device weakly, so a stored list does not keep it alive.
QList<TWLPTPDevice::ConnectionStep> SonyPTPDevice::handshakeSteps() {
    std::weak_ptr<SonyPTPDevice> weak = std::static_pointer_cast<SonyPTPDevice>(shared_from_this());
    using Answer = std::function<void(const TWLPTPMessage& response, ErrorCompletion done)>;
    // Sends a command straight to the transport (the device does not take
    // requests before it is connected) and hands the answer on.
    auto command = [weak](quint16 code, QList<quint32> parameters, std::optional<QByteArray> data,
                          Answer answer) -> ConnectionStep {
        return [weak, code, parameters, data, answer](ErrorCompletion done) {
            auto self = weak.lock();
            if (!self) return done(errorWithCode(TWLErrorCode::NotConnected));
            TWLPTPMessage request = TWLPTPMessage::requestWithCommand(code, parameters);
            if (data) request.setDataPhase(data);
            self->transport()->writeRequest(
                request, nullptr,
                [answer, done](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>& error) {
                    // An error wins over a response, and having neither counts as a lost
                    // connection. The answer callback therefore gets a real response, but one
                    // whose code it still has to check.
                    if (error) return done(error);
                    if (!response) return done(errorWithCode(TWLErrorCode::NotConnected));
                    answer(*response, done);
                },
                self->cameraDispatchQueue());
        };
    };
    // Success means exactly 0x2001; for any other code the caller's function chooses the error.
    auto okOr = [](std::function<platform::Error(quint16)> failure) -> Answer {
        return [failure](const TWLPTPMessage& r, ErrorCompletion done) {
            if (r.command() == responseOK) return done(std::nullopt);
            done(failure(r.command()));
        };
    };

    ConnectionStep deviceInfo = command(getDeviceInfoOperation, {}, std::nullopt,
                                        [weak](const TWLPTPMessage& r, ErrorCompletion done) {
                                            if (r.command() != responseOK) return done(refused(r.command()));
                                            // An empty or unreadable payload does not fail this
                                            // step. The device info then stays as it was, and
                                            // remoteCheck reports the protocol failure if there is
                                            // none.
                                            if (r.dataPhase() && !r.dataPhase()->isEmpty())
                                                if (auto info = TWLPTPDeviceInfo::fromDeviceInfoPayload(*r.dataPhase()))
                                                    if (auto self = weak.lock()) self->setDeviceInfo(info);
                                            done(std::nullopt);
                                        });
    // Sends nothing. It stops the handshake before the first connect phase when the camera does
    // not list operation 0x9201, which all three phases use.
    ConnectionStep remoteCheck = [weak](ErrorCompletion done) {
        auto self = weak.lock();
        const auto info = self ? self->deviceInfo() : nullptr;
        if (!info) return done(errorWithCode(TWLErrorCode::GenericProtocolFailure));
        if (!info->supportedOperations().contains(connectOperation))
            return done(errorWithCode(TWLErrorCode::IncompatibleCommunicationMode));
        done(std::nullopt);
    };
    ConnectionStep extendedInfo = command(
        extendedDeviceInfoOperation, {300}, std::nullopt, [weak](const TWLPTPMessage& r, ErrorCompletion done) {
            if (r.command() != responseOK) return done(refused(r.command()));
            // An empty answer is accepted and leaves the protocol version unchanged, while data
            // that cannot be parsed fails the step.
            if (!r.dataPhase() || r.dataPhase()->isEmpty()) return done(std::nullopt);
            const auto parsed = parseSonyExtendedDeviceInfo(*r.dataPhase());
            if (!parsed) return done(errorWithCode(TWLErrorCode::GenericProtocolFailure));
            if (auto self = weak.lock()) {
                {
                    // The inner scope releases the mutex before deviceInfo() below locks it again;
                    // std::mutex is not recursive, so holding it across that call would deadlock.
                    std::lock_guard lock(self->mutex_);
                    self->protocolVersion_ = platform::fromRawValue<SonyConnectionVersion>(parsed->version);
                }
                if (auto info = self->deviceInfo()) info->updateWithSupportedVendorPropertyCodes(parsed->propertyCodes + parsed->controlCodes);
            }
            done(std::nullopt);
        });
    // This write is optional: a vanished device, an encoding failure, a refusal and a transport
    // error all end the step as a success.
    ConnectionStep initialWrite = [weak](ErrorCompletion done) {
        auto self = weak.lock();
        if (!self) return done(std::nullopt);
        QByteArray value;
        try {
            value = PTP::encode(PTP::DataType::sInt8, QVariant::fromValue(qint8(1)));
        } catch (const DataReaderError&) {
            return done(std::nullopt);
        }
        TWLPTPMessage request = TWLPTPMessage::requestWithCommand(setPropertyOperation, QList<quint32>{initialProperty});
        request.setDataPhase(value);
        self->transport()->writeRequest(
            request, nullptr, [done](const auto&, const std::optional<platform::Error>&) { done(std::nullopt); },
            self->cameraDispatchQueue());
    };

    // The order matters: the check needs the device info, and the extended info is asked between
    // connect phases 2 and 3. A refused phase 1 is reported as a busy device, whereas phases 2 and
    // 3 keep the camera's response code.
    return {deviceInfo,
            remoteCheck,
            command(connectOperation, {1}, std::nullopt, okOr([](quint16) { return errorWithCode(TWLErrorCode::DeviceBusy); })),
            command(connectOperation, {2}, std::nullopt, okOr(refused)),
            extendedInfo,
            command(connectOperation, {3}, std::nullopt, okOr(refused)),
            initialWrite};
}

// Sends nothing to the camera and completes without an error in every case. The delegate is given
// a made-up property-change event instead.
void SonyPTPDevice::fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue) {
    if (!queue) queue = platform::DispatchQueue::main();
    auto finish = [completion, queue] {
        if (completion) queue->async([completion] { completion(std::nullopt); });
    };
    const auto now = platform::Clock::shared().now();
    // Calls too close together are dropped but still completed. After an accepted call at 10.0 s,
    // one at 11.0 s is skipped and one at 11.1 s passes. The first second after construction is
    // covered too, since the constructor sets the date.
    if (now - lastEventDate_ <= platform::seconds(pollGuardSeconds)) return finish();
    lastEventDate_ = now;
    std::weak_ptr<SonyPTPDevice> weak = std::static_pointer_cast<SonyPTPDevice>(shared_from_this());
    cameraDispatchQueue()->async([weak, finish] {
        if (auto self = weak.lock()) {
            const TWLPTPMessage event(4, propertiesChangedEvent, std::nullopt, std::nullopt);
            if (auto d = self->delegate().lock()) d->deviceDidGetEvents(*self, {event});
        }
        // Runs even if the device is gone, so the caller is not left waiting, and only after the
        // delegate has had the event.
        finish();
    });
}

void SonyPTPDevice::transportDidReceiveEventMessage(TWLPTPTransport&, const TWLPTPMessage& message) {
    // Leaves lastEventDate_ alone, so real events do not delay the next poll.
    if (auto d = delegate().lock()) d->deviceDidGetEvents(*this, {message});
}

// Needs a living shared_ptr owner because of shared_from_this, so it cannot be called from the
// destructor. The service object and the protocol version are kept; only the device info is
// cleared.
void SonyPTPDevice::resetNetworkState(bool asynchronously) {
    if (auto s = service()) s->forceRemoval();
    std::weak_ptr<SonyPTPDevice> weak = std::static_pointer_cast<SonyPTPDevice>(shared_from_this());
    if (asynchronously)
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->setDeviceInfo(nullptr);
        });
    else
        setDeviceInfo(nullptr);
    TWLPTPDevice::resetNetworkState(asynchronously);
}

}  // namespace TarnwellCore
