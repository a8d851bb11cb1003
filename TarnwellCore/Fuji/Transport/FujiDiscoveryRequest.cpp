/*
 * Tries one address for a camera and turns the outcome into a FujiService or null. An attempt
 * wraps the address in a minimal service, builds a device whose steps end after the transport
 * handshake, and stores it with its answer in one process-wide slot. The end of the connection
 * attempt and the arrival of a newer probe can both answer, so the handler sits in a ProbeAnswer
 * that releases it once. The slot holds the device strongly while the connection callback holds it
 * weakly.
 */
#include "TarnwellCore/Fuji/Transport/FujiDiscoveryRequest.h"

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceDelegate.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"
#include "TarnwellCore/Fuji/DeviceInfo/FujiService.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPIPTransport.h"

#include <mutex>

namespace TarnwellCore {

namespace {

// The minimal service a probe is made for.
class FujiDiscoveryRequestService : public TWLCameraDiscoveryService,
                                    public std::enable_shared_from_this<FujiDiscoveryRequestService> {
public:
    FujiDiscoveryRequestService(QString ipv4Address, int64_t port, QString clientName)
        : ipv4Address_(std::move(ipv4Address)), port_(port), clientName_(std::move(clientName)) {}

    // There is nothing to look up, so this succeeds at once, though still through the given queue.
    // The captured shared_from_this keeps the service alive until then and requires that a
    // shared_ptr owns it.
    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override {
        queue->async([self = shared_from_this(), completion] { completion(self, std::nullopt); });
    }
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override {
        queue->async([self = shared_from_this(), completion] { completion(self, std::nullopt); });
    }
    void forceRemoval() override {
        if (auto d = delegate_.lock()) d->serviceShouldBeForciblyRemoved(*this);
    }
    // The address is known from construction, so callers have nothing to wait for.
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override { return true; }
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) override { delegate_ = delegate; }
    QString clientName() const override { return clientName_; }
    // Nothing is known about the camera before the handshake, so the descriptive fields stay
    // empty.
    QString model() const override { return {}; }
    QString manufacturer() const override { return {}; }
    QString cameraId() const override { return {}; }
    QString serialNumber() const override { return {}; }
    std::optional<QString> ipv4Address() const override { return ipv4Address_; }
    QString hostName() const override { return ipv4Address_; }
    int64_t port() const override { return port_; }
    // Equality is identity: two probes of the same address are different services. They share a
    // hash, which is allowed, since only equal objects must have equal hashes.
    bool isEqual(const TWLCameraDiscoveryService& other) const override { return &other == this; }
    size_t hash() const override { return qHash(ipv4Address_); }

private:
    QString ipv4Address_;
    int64_t port_;
    QString clientName_;
    std::weak_ptr<TWLCameraDiscoveryServiceDelegate> delegate_;
};

// One probe's handler, called once.
struct ProbeAnswer {
    std::mutex mutex;
    FujiDiscoveryRequest::CompletionHandler handler;

    // The handler is taken out under the lock but called outside it, so a handler that starts
    // another probe or takes long does not hold the mutex.
    void answer(const std::shared_ptr<FujiService>& service) {
        FujiDiscoveryRequest::CompletionHandler h;
        {
            std::lock_guard lock(mutex);
            h = std::move(handler);
            // A moved-from std::function is left in an unspecified state. The explicit null is
            // what makes a second call do nothing.
            handler = nullptr;
        }
        if (h) h(service);
    }
};

// The running probe.
struct Slot {
    std::mutex mutex;
    std::shared_ptr<FujiDiscoveryRequest> device;
    std::shared_ptr<ProbeAnswer> answer;
};

// A function-local static is built on first use, so it is ready even for a caller that runs during
// static initialization.
Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

// With transportOnly, connectionSteps returns right after the transport's own steps, so no session
// is opened and no camera property is touched.
QList<TWLPTPDevice::ConnectionStep> FujiDiscoveryRequest::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>& service, AuthenticationRequestBlock authenticationRequestBlock,
    AuthenticationResolvedBlock authenticationResolvedBlock) {
    return connectionSteps(FujiConnectionMode::transportOnly, service, service ? service->clientName() : QString(),
                           std::move(authenticationRequestBlock), std::move(authenticationResolvedBlock));
}

// A given address wins over the interface, even when it is empty: an empty string ends with null
// and the gateway is not tried. Without an address, the gateway of the named interface is used, or
// that of the suggested interface when no name was given.
void FujiDiscoveryRequest::attemptToDiscoverFujiService(const std::optional<QString>& ipAddress,
                                                        const std::optional<QString>& interfaceName,
                                                        const QString& clientName, CompletionHandler completionHandler) {
    QString address;
    if (ipAddress) {
        address = *ipAddress;
    } else {
        const QString interface =
            interfaceName.value_or(TWLNetworkConfigurationHelper::suggestedInterfaceForCameraCommunication());
        if (interface.isEmpty()) return completionHandler(nullptr);
        address = TWLNetworkConfigurationHelper::ipAddressOfGatewayForInterface(interface).value_or(QString());
    }
    if (address.isEmpty()) return completionHandler(nullptr);

    auto service = std::make_shared<FujiDiscoveryRequestService>(address, FujiPTP::CommandPort, clientName);
    // The constructor is private, which rules out make_shared. attach has to follow, because the
    // transport's delegate can only be set once a shared_ptr owns the device.
    std::shared_ptr<FujiDiscoveryRequest> device(new FujiDiscoveryRequest(service));
    attach(device);
    auto answer = std::make_shared<ProbeAnswer>();
    answer->handler = std::move(completionHandler);

    // The old device and answer are swapped out under the lock and dealt with after it, so neither
    // the device's destructor nor a handler runs while the slot is locked.
    std::shared_ptr<FujiDiscoveryRequest> replaced;
    std::shared_ptr<ProbeAnswer> replacedAnswer;
    {
        std::lock_guard lock(slot().mutex);
        replaced = std::exchange(slot().device, device);
        replacedAnswer = std::exchange(slot().answer, answer);
    }
    // The replaced probe ends here: its handler hears none, once.
    if (replacedAnswer) platform::DispatchQueue::main()->async([replacedAnswer] { replacedAnswer->answer(nullptr); });
    replaced.reset();

    // The device is given this callback, so a strong capture could make the device keep itself
    // alive.
    std::weak_ptr<TWLPTPDevice> weak = device;
    device->connectToDevice(
        [weak, answer, address, clientName](const std::optional<platform::Error>& error) {
            // Locking the weak pointer before the slot is cleared keeps the device alive for the
            // rest of the callback, even if the slot held the last other reference.
            auto self = std::static_pointer_cast<FujiDiscoveryRequest>(weak.lock());
            {
                std::lock_guard lock(slot().mutex);
                // A replaced probe may still finish late, and must not clear the slot of its
                // successor. If probe A ends after B took the slot, the pointers differ and B
                // stays. The null check keeps an empty slot from matching a device that is already
                // gone.
                if (slot().device && slot().device == self) {
                    slot().device.reset();
                    slot().answer.reset();
                }
            }
            if (error) {
                // Only this error still proves that a camera is there, so it yields a service
                // marked as unconnectable. Other errors answer null.
                if (error->code != rawValue(TWLErrorCode::PairedWithAnotherDevice)) return answer->answer(nullptr);
                TWL_LOG_VERBOSE(QStringLiteral("Discovered a Fuji camera we know we can't connect to!"));
                auto unconnectable = FujiService::create(QLatin1String(FujiService::fujiUnconnectableModelName), address,
                                                         QLatin1String(FujiService::fujiUnconnectableIdentifier), clientName);
                unconnectable->setRepresentsUnconnectableCamera(true);
                return answer->answer(unconnectable);
            }
            const auto name = self ? self->fujiTransport()->deviceHostName() : std::nullopt;
            const auto uid = self ? self->deviceUid() : std::nullopt;
            // Both values are needed to describe the camera. A device that is gone leaves both
            // unset, so past this line self is known to be valid.
            if (!name || !uid) return answer->answer(nullptr);
            answer->answer(FujiService::discoveredBy(*self, *name, address, *uid, clientName));
        },
        [](const std::shared_ptr<TWLCameraAuthenticationContext>&) {}, [] {});
}

void FujiDiscoveryRequest::registerProbe() {
    TWLDiscoveryServiceFactories::registerProbe(
        QStringLiteral("FujiDiscoveryRequest"),
        [](const std::optional<QString>& address, const std::optional<QString>& interfaceName, const QString& clientName,
           TWLDiscoveryServiceFactories::ProbeCompletion completion) {
            attemptToDiscoverFujiService(address, interfaceName, clientName,
                                         [completion](const std::shared_ptr<FujiService>& service) {
                                             // The result is posted to the main queue even when
                                             // the attempt answered at once on the caller's
                                             // thread, so the factories get their completion on
                                             // one queue.
                                             platform::DispatchQueue::main()->async(
                                                 [completion, service] { completion(service); });
                                         });
        });
}

// The library registers the probe when it is loaded; tests that put a fake
// in its place register it again after.
namespace {
const bool registered = [] {
    FujiDiscoveryRequest::registerProbe();
    return true;
}();
}  // namespace

}  // namespace TarnwellCore
