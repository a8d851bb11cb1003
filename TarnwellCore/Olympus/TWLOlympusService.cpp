/*
 * Represents a camera at a known host and fetches its metadata in two steps: first the command
 * list, then the camera information, from which together deviceInfo_ is built. Model, serial
 * number and equality rest on deviceInfo_, so they are empty or false until then. Completions are
 * posted to the given queue, or to the main one when it is null. Loading the code registers a
 * factory with discovery, and createCamera hands the service to a maker set from outside.
 */
#include "TarnwellCore/Olympus/TWLOlympusService.h"

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceDelegate.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"

#include <QHash>
#include <mutex>

namespace TarnwellCore {

namespace {
// Guards the maker below; hold it for each use of cameraMaker().
std::mutex makerMutex;
TWLOlympusService::CameraMaker& cameraMaker() {
    // A function-local static is built on first use, so a maker can be set while other static
    // objects are still being initialised.
    static TWLOlympusService::CameraMaker maker;
    return maker;
}
}  // namespace

TWLOlympusService::TWLOlympusService(QString host, QString clientName)
    : hostName_(std::move(host)), clientName_(std::move(clientName)),
      requestHandler_(std::make_unique<TWLOlympusRequestHandler>()) {}

std::shared_ptr<TWLOlympusService> TWLOlympusService::create(const QString& host, const QString& clientName) {
    // The constructor is private, so each service is held by a shared_ptr, which shared_from_this
    // needs; make_shared could not reach the constructor.
    return std::shared_ptr<TWLOlympusService>(new TWLOlympusService(host, clientName));
}

void TWLOlympusService::registerService() {
    TWLDiscoveryServiceFactories::registerHostFactory(
        QStringLiteral("TWLOlympusService"),
        [](const QString& host, const QString& clientName) -> TWLCameraDiscoveryServicePtr { return create(host, clientName); });
}

void TWLOlympusService::setCameraMaker(CameraMaker maker) {
    std::lock_guard lock(makerMutex);
    cameraMaker() = std::move(maker);
}

QUrl TWLOlympusService::urlForEndpoint(const QString& endpoint) const {
    // Port 8080 gives "host:8080", port 80 the bare host.
    const QString host = port_ == defaultPort ? hostName_ : QStringLiteral("%1:%2").arg(hostName_).arg(port_);
    return QUrl(QStringLiteral("http://%1/%2").arg(host, endpoint));
}

void TWLOlympusService::resolveService(Completion completion, const platform::DispatchQueuePtr& queue) {
    const auto target = queue ? queue : platform::DispatchQueue::main();
    // There is nothing to look up, yet the answer is posted like that of a real lookup. The
    // captured pointer keeps the service alive until it is delivered.
    target->async([self = shared_from_this(), completion] {
        if (completion) completion(self, std::nullopt);
    });
}

void TWLOlympusService::resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) {
    const auto target = queue ? queue : platform::DispatchQueue::main();
    // The test is for a model, not for the flag: after a failure, or an answer without a model,
    // the next call asks the camera again.
    if (deviceInfo_ && !deviceInfo_->model().isEmpty()) {
        target->async([self = shared_from_this(), completion] {
            self->metadataHasBeenResolved_ = true;
            if (completion) completion(self, std::nullopt);
        });
        return;
    }
    // Weak, because the request handler belongs to the service: a strong capture would keep the
    // service alive for as long as a request is pending.
    std::weak_ptr<TWLOlympusService> weak = shared_from_this();
    // A failure is told even when the service is gone; a success only to a living service.
    auto fail = [weak, completion, target](const platform::Error& error) {
        target->async([weak, completion, error] {
            auto self = weak.lock();
            // Set on failure too, so the flag means that an attempt has ended; model() tells
            // whether it brought anything.
            if (self) self->metadataHasBeenResolved_ = true;
            if (completion) completion(self, error);
        });
    };
    requestHandler_->performRequest(
        QStringLiteral("get_commandlist.cgi"), *this, {}, commandListTimeout, {}, target,
        [weak, completion, target, fail](const auto& error, const auto&, const auto& commandList) {
            if (error) return fail(*error);
            auto self = weak.lock();
            if (!self) return;
            // Sent only once the command list is in. This overload waits 10 s and answers on the
            // main queue whatever the target is, which is why the completion is posted to the
            // target afterwards.
            self->requestHandler_->performRequest(
                QStringLiteral("get_caminfo.cgi"), *self, {},
                [weak, completion, target, fail, commandList](const auto& error, const auto&, const auto& cameraInfo) {
                    if (error) return fail(*error);
                    auto self = weak.lock();
                    if (!self) return;
                    // Replaced only when both answers are in, so a failed attempt leaves earlier
                    // information in place.
                    self->deviceInfo_ = std::make_shared<const TWLOlympusDeviceInfo>(
                        cameraInfo.value_or(QByteArray()), commandList.value_or(QByteArray()),
                        self->currentWiFiNetworkUID(), self->hostName_);
                    target->async([self, completion] {
                        self->metadataHasBeenResolved_ = true;
                        if (completion) completion(self, std::nullopt);
                    });
                });
        });
}

void TWLOlympusService::resolveServiceAndMetadata(Completion completion, const platform::DispatchQueuePtr& queue) {
    const auto target = queue ? queue : platform::DispatchQueue::main();
    resolveService(
        [completion, target](const std::shared_ptr<TWLCameraDiscoveryService>& service, const std::optional<platform::Error>& error) {
            auto self = std::dynamic_pointer_cast<TWLOlympusService>(service);
            // A failed first step ends here with its error; otherwise the completion passes to
            // resolveMetadata, so it is not called twice.
            if (error || !self) return completion ? completion(service, error) : void();
            self->resolveMetadata(completion, target);
        },
        target);
}

void TWLOlympusService::forceRemoval() {
    if (auto delegate = delegate_.lock()) delegate->serviceShouldBeForciblyRemoved(*this);
}

bool TWLOlympusService::isEqual(const TWLCameraDiscoveryService& other) const {
    const auto* service = dynamic_cast<const TWLOlympusService*>(&other);
    // Two unresolved services are unequal even at the same host, as an empty model never matches.
    return service && service->hostName_ == hostName_ && !model().isEmpty() && service->model() == model();
}

// Host only: equal services share it, and the hash stays the same when the model arrives later.
size_t TWLOlympusService::hash() const { return qHash(hostName_); }

std::shared_ptr<TWLCamera> TWLOlympusService::createCamera() {
    CameraMaker maker;
    {
        std::lock_guard lock(makerMutex);
        // Copied under the lock and called after its release, so a maker that itself sets a maker
        // does not deadlock.
        maker = cameraMaker();
    }
    return maker ? maker(shared_from_this()) : nullptr;
}

std::optional<QString> TWLOlympusService::currentWiFiNetworkUID() const {
    // NetworkManager names the network (SSID) of the interface that reaches the camera.
    const auto name = TWLNetworkConfigurationHelper::ssidOfInterface(
        TWLNetworkConfigurationHelper::interfaceForAccessingIPAddress(hostName_));
    if (name && !name->isEmpty()) return name;
    return std::nullopt;
}

QString TWLOlympusService::description() const {
    const QString self = QStringLiteral("<TWLOlympusService: 0x%1>").arg(quintptr(this), 0, 16);
    if (!model().isEmpty()) return QStringLiteral("%1: %2 at %3").arg(self, model(), hostName_);
    return QStringLiteral("%1: [unresolved] at %2").arg(self, hostName_);
}

namespace {
// The variable exists for its initialiser, which runs registerService while static objects are set
// up.
const bool registered = [] {
    TWLOlympusService::registerService();
    return true;
}();
}  // namespace

}  // namespace TarnwellCore
