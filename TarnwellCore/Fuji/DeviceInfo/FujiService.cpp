/*
 * Describes a Fujifilm camera to the discovery layer and keeps the open connection of a discovery
 * attempt until a camera takes it over. discoveredBy moves the channel out of the attempt's
 * transport and makes the service its delegate; from then on packets are only logged, and a stream
 * failure asks the discovery delegate to remove the service. createCamera goes through a maker
 * that must have been registered with setCameraMaker. The delegate and the held session share one
 * mutex per service, while the maker, which belongs to no instance, has its own.
 */
#include "TarnwellCore/Fuji/DeviceInfo/FujiService.h"

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceDelegate.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPIPDevice.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPIPTransport.h"

namespace TarnwellCore {

namespace {
std::mutex makerMutex;
// As a function-local static the maker is constructed on first use, so setCameraMaker can also run
// from another file's static initialiser. Callers hold makerMutex.
FujiService::CameraMaker& cameraMaker() {
    static FujiService::CameraMaker maker;
    return maker;
}
}  // namespace

void FujiService::setCameraMaker(CameraMaker maker) {
    std::lock_guard lock(makerMutex);
    cameraMaker() = std::move(maker);
}

FujiService::FujiService(QString model, QString ipAddress, QString identifier, QString clientName)
    : model_(std::move(model)),
      ipAddress_(std::move(ipAddress)),
      cameraId_(std::move(identifier)),
      clientName_(std::move(clientName)) {}

std::shared_ptr<FujiService> FujiService::create(const QString& model, const QString& ipAddress,
                                                 const QString& identifier, const QString& clientName) {
    return std::make_shared<FujiService>(model, ipAddress, identifier, clientName);
}

std::shared_ptr<FujiService> FujiService::discoveredBy(const FujiPTPIPDevice& device, const QString& hostName,
                                                       const QString& ipAddress, const QString& deviceUid,
                                                       const QString& clientName) {
    auto service = create(hostName, ipAddress, deviceUid, clientName);
    const auto transport = device.fujiTransport();
    PTPIPQueuePtr queue;
    // The channel belongs to the transport queue; the attempt's transport lets go of it.
    transport->transportQueue()->sync([&] {
        // The channel is read, given its new delegate and detached in one synchronous block, so
        // the captured queue can be tested as soon as sync returns. An absent or ended channel
        // leaves it null, and the new service is then dropped.
        queue = transport->ptpipQueue();
        if (!queue || queue->ended()) {
            queue.reset();
            return;
        }
        queue->setDelegate(service, platform::DispatchQueue::main());
        transport->setMainPTPQueue(nullptr);
    });
    if (!queue) return nullptr;
    std::lock_guard lock(service->mutex_);
    service->inheritedSession_ = FujiInheritedSession{queue, device.sessionId(), deviceUid, hostName};
    return service;
}

void FujiService::resolveService(Completion completion, const platform::DispatchQueuePtr& queue) {
    // There is nothing to look up, but the completion still arrives asynchronously on the given
    // queue, and the captured self keeps the service alive until then.
    queue->async([self = shared_from_this(), completion] { completion(self, std::nullopt); });
}

void FujiService::resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) {
    queue->async([self = shared_from_this(), completion] { completion(self, std::nullopt); });
}

void FujiService::forceRemoval() {
    // delegate() has released mutex_ by the time the call is made, so the delegate may call back
    // into this service without deadlocking.
    if (const auto d = delegate()) d->serviceShouldBeForciblyRemoved(*this);
}

std::shared_ptr<TWLCameraDiscoveryServiceDelegate> FujiService::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void FujiService::setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

bool FujiService::isEqual(const TWLCameraDiscoveryService& other) const {
    const auto* o = dynamic_cast<const FujiService*>(&other);
    return o && o->manufacturer() == manufacturer() && o->model_ == model_ && o->ipAddress_ == ipAddress_ &&
           o->cameraId_ == cameraId_;
}

// Uses a subset of the fields isEqual compares, so equal services hash alike. The manufacturer is
// constant and adds nothing; the client name counts in neither.
size_t FujiService::hash() const { return qHash(model_) ^ qHash(ipAddress_) ^ qHash(cameraId_); }

std::shared_ptr<TWLCamera> FujiService::createCamera() {
    CameraMaker maker;
    {
        std::lock_guard lock(makerMutex);
        // Copied so that the maker runs without makerMutex held. With no maker registered the
        // result is null.
        maker = cameraMaker();
    }
    return maker ? maker(shared_from_this()) : nullptr;
}

bool FujiService::managesOwnVisibility() const {
    std::lock_guard lock(mutex_);
    return inheritedSession_.has_value() || unconnectable_;
}

std::optional<FujiInheritedSession> FujiService::inheritedSession() const {
    std::lock_guard lock(mutex_);
    return inheritedSession_;
}

std::optional<FujiInheritedSession> FujiService::takeInheritedSession() {
    std::lock_guard lock(mutex_);
    auto session = std::move(inheritedSession_);
    // A moved-from optional still reports a value; without the reset managesOwnVisibility would
    // stay true after the hand-over.
    inheritedSession_.reset();
    return session;
}

QString FujiService::description() const {
    auto known = [](const QString& s) { return s.isEmpty() ? QStringLiteral("[unknown]") : s; };
    return QStringLiteral("<FujiService 0x%1> %2 %3 at %4")
        .arg(quintptr(this), 0, 16)
        .arg(known(manufacturer()), known(model_), known(ipAddress_));
}

void FujiService::queueDidReceivePTPIPPacket(const std::shared_ptr<PTPIPQueue>&, const TWLPTPIPPacket& packet,
                                             const std::optional<QByteArray>&) {
    TWL_LOG_VERBOSE(QStringLiteral("Received PTPIP packet while in our care: %1").arg(packet.description()));
}

void FujiService::queueDidEncounterStreamFailure(const std::shared_ptr<PTPIPQueue>&, const platform::Error&) {
    forceRemoval();
}

}  // namespace TarnwellCore
