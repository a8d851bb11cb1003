/*
 * Connects a TWLPTPDevice to a camera at a given host and port, for tests. create() ties device
 * and transport together, and the connection steps are the transport's own followed by one that
 * fetches the device info. Events take the opposite way, from the transport through the device to
 * its delegate on the main queue.
 */
#include "testsupport/ptpip/PTPIPTestDevice.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/PTPMessage.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceDelegate.h"

namespace testsupport {

using namespace TarnwellCore;

// Reports success without looking anything up. The block holds a shared pointer, so the service
// lives until the completion has run.
void LoopbackCameraService::resolveService(Completion completion, const platform::DispatchQueuePtr& queue) {
    queue->async([self = shared_from_this(), completion] { completion(self, std::nullopt); });
}

void LoopbackCameraService::resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) {
    queue->async([self = shared_from_this(), completion] { completion(self, std::nullopt); });
}

std::shared_ptr<PTPIPTestDevice> PTPIPTestDevice::create(const QString& host, quint16 port,
                                                         std::shared_ptr<LoopbackCameraService> service) {
    auto transport = std::make_shared<PTPIPTestTransport>(host, port);
    std::shared_ptr<PTPIPTestDevice> device(new PTPIPTestDevice(transport, std::move(service)));
    // Done after construction because the delegate is passed as a shared_ptr, which does not exist
    // while the constructor runs.
    transport->setDelegate(device, transport->transportQueue());
    return device;
}

// The base class is initialised before the members, so it copies the transport before
// testTransport_ moves from it.
PTPIPTestDevice::PTPIPTestDevice(std::shared_ptr<PTPIPTestTransport> transport,
                                 std::shared_ptr<LoopbackCameraService> service)
    : TWLPTPDevice(transport), testTransport_(std::move(transport)), service_(std::move(service)) {}

std::shared_ptr<TWLPTPDeviceInfo> PTPIPTestDevice::deviceInfo() const {
    // The device info step stores this pointer from its reply callback, possibly on another
    // thread.
    std::lock_guard lock(m_);
    return deviceInfo_;
}

QList<PTPIPTestDevice::ConnectionStep> PTPIPTestDevice::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>&, AuthenticationRequestBlock authenticationRequestBlock,
    AuthenticationResolvedBlock authenticationResolvedBlock) {
    auto steps = testTransport_->connectionSteps(std::move(authenticationRequestBlock), std::move(authenticationResolvedBlock));
    // Weak, so that a stored step or a pending reply does not keep the device alive.
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    steps << [weak, transport = testTransport_](ErrorCompletion done) {
        PTP::Message<PTP::OperationCode> getDeviceInfo{PTP::MessageType::command, PTP::OperationCode(0x1001), {}, {}};
        PTP::send(
            transport, getDeviceInfo, nullptr,
            [weak, done](const PTP::ResponseResult& result) {
                if (result.error) return done(result.error);
                // A missing payload and one that cannot be parsed both give null and end in the
                // same protocol error below.
                auto info = result.response->dataPhasePayload
                                ? TWLPTPDeviceInfo::fromDeviceInfoPayload(*result.response->dataPhasePayload)
                                : nullptr;
                if (!info) return done(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure));
                // If the device is gone the info is discarded, yet done still runs so the sequence
                // can finish. The lock ends with this block, so done may call deviceInfo().
                if (auto self = std::static_pointer_cast<PTPIPTestDevice>(weak.lock())) {
                    std::lock_guard lock(self->m_);
                    self->deviceInfo_ = info;
                }
                done(std::nullopt);
            },
            transport->transportQueue());
    };
    return steps;
}

void PTPIPTestDevice::fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue) {
    // Fetches nothing and reports success through the queue rather than inside the call.
    queue->async([completion] { completion(std::nullopt); });
}

void PTPIPTestDevice::transportDidReceiveEventMessage(TWLPTPTransport&, const TWLPTPMessage& message) {
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    // Captures a copy of the message, since the reference may not outlive this call. Device and
    // delegate are looked up on the main queue, and the event is dropped if either has gone.
    platform::DispatchQueue::main()->async([weak, message] {
        auto self = weak.lock();
        auto target = self ? self->delegate().lock() : nullptr;
        if (target) target->deviceDidGetEvents(*self, {message});
    });
}

}  // namespace testsupport
