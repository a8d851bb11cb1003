/*
 * Probes one address for a Nikon camera and reports a service, or null, through a completion.
 * attemptToDiscoverNikonService picks the address, wraps it in a placeholder service, builds a
 * probe on that and connects it. The connection runs the transport's three steps and then
 * GetDeviceInfo, whose manufacturer text decides the outcome. A Nikon's probe is handed to
 * TWLNikonService, while another device's channels are disconnected. The probe leaves the running
 * set before the completion is called.
 */
#include "TarnwellCore/Nikon/Discovery/TWLNikonDiscoveryRequest.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonService.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"

#include <set>

namespace TarnwellCore {

namespace {
// Guards the set below; runningProbes() does not lock, so its callers must hold this mutex.
std::mutex probesMutex;
std::set<std::shared_ptr<TWLNikonDiscoveryRequest>>& runningProbes() {
    static std::set<std::shared_ptr<TWLNikonDiscoveryRequest>> probes;
    return probes;
}
}  // namespace

// ---- Placeholder service

void TWLNikonDiscoveryRequestAttemptService::resolveService(Completion completion, const platform::DispatchQueuePtr& queue) {
    // The placeholder already has its address and port, so there is nothing to look up and success
    // is queued at once.
    queue->async([completion, self = shared_from_this()] { completion(self, std::nullopt); });
}

void TWLNikonDiscoveryRequestAttemptService::resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) {
    queue->async([completion, self = shared_from_this()] { completion(self, std::nullopt); });
}

void TWLNikonDiscoveryRequestAttemptService::forceRemoval() {
    if (auto d = delegate()) d->serviceShouldBeForciblyRemoved(*this);
}

std::shared_ptr<TWLCameraDiscoveryServiceDelegate> TWLNikonDiscoveryRequestAttemptService::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void TWLNikonDiscoveryRequestAttemptService::setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

// ---- Probe transport

QList<TWLPTPTransport::ConnectionStep> TWLNikonDiscoveryPTPIPTransport::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>& service, AuthenticationRequestBlock, AuthenticationResolvedBlock) {
    // The order matters: in PTP/IP the event channel's init request carries the connection number
    // that the answer to Init Command supplied. Both authentication blocks are ignored.
    return {commandChannelStep(nullptr, service, true), initCommandStep(nullptr, service, true),
            eventChannelStep(nullptr, service, true)};
}

void TWLNikonDiscoveryPTPIPTransport::noteNoLongerManagesSession() {
    setMainPTPQueue(nullptr);
    setEventPTPQueue(nullptr);
}

// ---- Probe

TWLNikonDiscoveryRequest::TWLNikonDiscoveryRequest(TWLPTPTransportPtr transport,
                                                   std::shared_ptr<TWLNikonDiscoveryRequestAttemptService> service)
    : TWLNikonPTPDevice(std::move(transport), nullptr), attemptService_(std::move(service)) {}

std::shared_ptr<TWLNikonDiscoveryRequest> TWLNikonDiscoveryRequest::create(
    const std::shared_ptr<TWLNikonDiscoveryRequestAttemptService>& service) {
    auto transport = std::make_shared<TWLNikonDiscoveryPTPIPTransport>(std::weak_ptr<TWLPTPTransportDelegate>(),
                                                                       platform::DispatchQueue::main());
    // The request needs its transport at construction, so the transport starts with an empty
    // delegate and is given the request afterwards.
    std::shared_ptr<TWLNikonDiscoveryRequest> request(new TWLNikonDiscoveryRequest(transport, service));
    transport->setDelegate(request, transport->transportQueue());
    return request;
}

std::shared_ptr<TWLNikonDiscoveryPTPIPTransport> TWLNikonDiscoveryRequest::discoveryTransport() const {
    // The static cast holds because the constructor is private and create passes it this transport
    // type.
    return std::static_pointer_cast<TWLNikonDiscoveryPTPIPTransport>(transport());
}

QList<TWLPTPDevice::ConnectionStep> TWLNikonDiscoveryRequest::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>& service, AuthenticationRequestBlock authenticationRequestBlock,
    AuthenticationResolvedBlock authenticationResolvedBlock) {
    auto steps = transport()->connectionStepsForService(service, authenticationRequestBlock, authenticationResolvedBlock);
    // Comes last because it needs the open command channel; its answer fills the deviceInfo() that
    // the probe's callback reads.
    steps.append(getDeviceInfoStep());
    return steps;
}

void TWLNikonDiscoveryRequest::resetNetworkState(bool asynchronously) {
    // The placeholder's delegate, if one is set, hears of the removal before the base class resets
    // the network state.
    attemptService_->forceRemoval();
    TWLNikonPTPDevice::resetNetworkState(asynchronously);
}

void TWLNikonDiscoveryRequest::fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue) {
    // Without both a completion and a queue there is nobody to answer, so the call does nothing.
    if (completion && queue)
        queue->async([completion] { completion(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable)); });
}

void TWLNikonDiscoveryRequest::disconnectFromDevice(ErrorCompletion completion, platform::DispatchQueuePtr callbackQueue) {
    resetNetworkState(true);
    // Reports success without waiting for the asynchronous reset to end.
    if (completion && callbackQueue) callbackQueue->async([completion] { completion(std::nullopt); });
}

void TWLNikonDiscoveryRequest::noteNoLongerManagesSession() {
    const auto t = discoveryTransport();
    // Runs on the transport queue, as the channel queues require, and waits, so both channels have
    // been let go when this returns.
    t->transportQueue()->sync([t] { t->noteNoLongerManagesSession(); });
}

std::size_t TWLNikonDiscoveryRequest::runningProbeCount() {
    std::lock_guard lock(probesMutex);
    return runningProbes().size();
}

void TWLNikonDiscoveryRequest::attemptToDiscoverNikonService(ProbeCompletion completion,
                                                             const std::optional<QString>& ipAddress,
                                                             const std::optional<QString>& interfaceName,
                                                             const QString& clientName) {
    const auto main = platform::DispatchQueue::main();
    QString address;
    // Empty strings count as not given: an empty address with an interface name leads to that
    // interface's gateway. A named interface without a gateway ends in null and does not fall back
    // to the suggested one.
    if (ipAddress && !ipAddress->isEmpty())
        address = *ipAddress;
    else if (interfaceName && !interfaceName->isEmpty())
        address = TWLNetworkConfigurationHelper::ipAddressOfGatewayForInterface(*interfaceName).value_or(QString());
    else
        address = TWLNetworkConfigurationHelper::ipAddressOfGatewayForInterface(
                      TWLNetworkConfigurationHelper::suggestedInterfaceForCameraCommunication())
                      .value_or(QString());
    // Completions run on the main queue, never on the caller's stack.
    if (address.isEmpty()) return main->async([completion] { completion(nullptr); });

    auto placeholder = std::make_shared<TWLNikonDiscoveryRequestAttemptService>(address, port, clientName);
    auto request = create(placeholder);
    {
        // Stored before connecting, since the callbacks hold the probe only weakly and it would
        // otherwise be destroyed when this function returns.
        std::lock_guard lock(probesMutex);
        runningProbes().insert(request);
    }
    // Only the running probes hold the probe: it ends where the probe
    // finishes, on the main queue, never on a channel's thread whose queue
    // its end waits for.
    std::weak_ptr<TWLNikonDiscoveryRequest> weak = request;
    auto finish = [weak, completion](const std::shared_ptr<TWLNikonService>& service) {
        // Declared outside the locked block so that this reference is dropped after probesMutex is
        // released; a probe destroyed here does not run its teardown under the lock.
        std::shared_ptr<TWLNikonDiscoveryRequest> ended;
        {
            std::lock_guard lock(probesMutex);
            if ((ended = weak.lock())) runningProbes().erase(ended);
        }
        completion(service);
    };
    request->connectToDevice(
        [weak, address, clientName, finish](const std::optional<platform::Error>& error) {
            const auto request = weak.lock();
            if (!request) return finish(nullptr);
            const auto info = error ? nullptr : request->deviceInfo();
            // A failed connection, missing device info and another maker all end here with null.
            // The match ignores case and surrounding text, so "NIKON CORPORATION" passes.
            if (!info || !info->manufacturer().contains(QLatin1String("Nikon"), Qt::CaseInsensitive)) {
                // The probe's channels close with it.
                request->discoveryTransport()->disconnectFromHost(nullptr, nullptr);
                return finish(nullptr);
            }
            // The service is created before finish runs, so it takes the probe over while the
            // probe is still in the running set and held by the local request.
            finish(TWLNikonService::createConsumingRequest(request, address, port, clientName));
        },
        nullptr, nullptr);
}

}  // namespace TarnwellCore
