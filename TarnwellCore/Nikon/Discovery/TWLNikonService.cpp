/*
 * Builds a discovery entry for a Nikon camera reached over the network and makes a transport or
 * camera from it on request. Both factories go through create(); createConsumingRequest() then
 * copies the probe's session id, host name and channels into an inherited session and makes the
 * service the channels' delegate. From then on a channel failure reaches forceRemoval(), which
 * asks the discovery delegate to drop the service.
 */
#include "TarnwellCore/Nikon/Discovery/TWLNikonService.h"

#include "TarnwellCore/Nikon/Discovery/TWLNikonDiscoveryRequest.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "TarnwellCore/Nikon/Transport/TWLNikonInheritedSession.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"

#include <QHash>

namespace TarnwellCore {

TWLNikonService::TWLNikonService(const std::shared_ptr<TWLPTPDeviceInfo>& deviceInfo, const QString& host,
                                 int64_t port, const QString& clientName)
    : clientName_(clientName), hostName_(host), port_(port) {
    // A null deviceInfo is accepted and leaves model, manufacturer and both ids as empty strings;
    // cameraId_ and serialNumber_ share one source.
    if (deviceInfo) {
        model_ = deviceInfo->model();
        manufacturer_ = deviceInfo->manufacturer();
        cameraId_ = deviceInfo->serialNumber();
        serialNumber_ = deviceInfo->serialNumber();
    }
}

std::shared_ptr<TWLNikonService> TWLNikonService::create(const std::shared_ptr<TWLPTPDeviceInfo>& deviceInfo,
                                                         const QString& host, int64_t port, const QString& clientName) {
    return std::shared_ptr<TWLNikonService>(new TWLNikonService(deviceInfo, host, port, clientName));
}

// The request and its transport must not be null, as both are dereferenced unchecked.
std::shared_ptr<TWLNikonService> TWLNikonService::createConsumingRequest(
    const std::shared_ptr<TWLNikonDiscoveryRequest>& request, const QString& host, int64_t port,
    const QString& clientName) {
    auto service = create(request->deviceInfo(), host, port, clientName);
    auto session = std::make_shared<TWLNikonInheritedSession>();
    const auto transport = request->discoveryTransport();
    const auto main = platform::DispatchQueue::main();
    // Running on the transport's own queue reads the session id and both channels as one
    // consistent set. The call is synchronous, which is why the block may capture locals by
    // reference.
    transport->transportQueue()->sync([&] {
        session->sessionId = transport->sessionId();
        session->deviceHostName = transport->deviceHostName();
        session->mainPTPQueue = transport->mainPTPQueue();
        session->eventPTPQueue = transport->eventPTPQueue();
        // A request may have either channel missing, so each is tested before it gets its new
        // delegate.
        if (session->mainPTPQueue) session->mainPTPQueue->setDelegate(service, main);
        if (session->eventPTPQueue) session->eventPTPQueue->setDelegate(service, main);
        // Comes last: the transport gives up the session once the service holds the channels and
        // listens to them.
        transport->noteNoLongerManagesSession();
    });
    service->inheritedSession_ = session;
    return service;
}

std::shared_ptr<TWLPTPTransport> TWLNikonService::createTransport() {
    return std::make_shared<TWLNikonPTPIPTransport>(std::weak_ptr<TWLPTPTransportDelegate>(),
                                                    platform::DispatchQueue::main());
}

std::shared_ptr<TWLCamera> TWLNikonService::createCamera() {
    return TWLNikonCamera::create(TWLNikonPTPDevice::create(shared_from_this()));
}

// A session without a main channel counts as none.
bool TWLNikonService::managesOwnVisibility() const { return inheritedSession_ && inheritedSession_->mainPTPQueue; }

void TWLNikonService::resolveService(Completion completion, const platform::DispatchQueuePtr& queue) {
    // There is nothing to resolve, yet the completion still goes through the queue, and the
    // captured self keeps the service alive until it has run.
    queue->async([completion, self = shared_from_this()] { completion(self, std::nullopt); });
}

void TWLNikonService::resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) {
    queue->async([completion, self = shared_from_this()] { completion(self, std::nullopt); });
}

void TWLNikonService::forceRemoval() {
    // delegate() has released its lock by the time of this call, so the delegate may call
    // setDelegate() from inside it without a deadlock.
    if (auto d = delegate()) d->serviceShouldBeForciblyRemoved(*this);
}

std::shared_ptr<TWLCameraDiscoveryServiceDelegate> TWLNikonService::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void TWLNikonService::setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = delegate;
}

bool TWLNikonService::isEqual(const TWLCameraDiscoveryService& other) const {
    const auto* nikon = dynamic_cast<const TWLNikonService*>(&other);
    // Host and port are left out, so the same camera found at another address is still equal.
    // hash() uses the same field and must change together with this test.
    return nikon && nikon->cameraId_ == cameraId_;
}

size_t TWLNikonService::hash() const { return qHash(cameraId_); }

QString TWLNikonService::description() const {
    // The first arg() fills %1 to %3 in one pass; the second takes the lowest marker left, %4.
    return QStringLiteral("TWLNikonService: %1 %2 at %3:%4").arg(manufacturer_, model_, hostName_).arg(port_);
}

// Packets arriving before the channels are adopted are dropped.
void TWLNikonService::queueDidReceivePTPIPPacket(const std::shared_ptr<PTPIPQueue>&, const TWLPTPIPPacket&,
                                                 const std::optional<QByteArray>&) {}

void TWLNikonService::queueDidEncounterStreamFailure(const std::shared_ptr<PTPIPQueue>&, const platform::Error&) {
    forceRemoval();
}

}  // namespace TarnwellCore
