#pragma once
// The Nikon probe: a PTP/IP connection to an address (or a gateway) on port
// 15740 that runs the Init exchanges and GetDeviceInfo, opens no session and
// never pairs. A Nikon that answers becomes a TWLNikonService that takes the
// open channels over. Running probes are kept in a set until each has called
// back once, on the main queue.

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"
#include "TarnwellCore/Nikon/TWLNikonPTPDevice.h"
#include "TarnwellCore/Nikon/Transport/TWLNikonPTPIPTransport.h"

#include <atomic>
#include <mutex>

namespace TarnwellCore {

class TWLNikonService;

// The placeholder service of a probe: an address, a port and a client name.
class TWLNikonDiscoveryRequestAttemptService : public virtual TWLCameraDiscoveryService,
                                               public std::enable_shared_from_this<TWLNikonDiscoveryRequestAttemptService> {
public:
    TWLNikonDiscoveryRequestAttemptService(QString hostName, int64_t port, QString clientName)
        : hostName_(std::move(hostName)), clientName_(std::move(clientName)), port_(port) {}
    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void forceRemoval() override;
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override { return true; }
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override;
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) override;
    QString clientName() const override { return clientName_; }
    QString model() const override { return {}; }
    QString manufacturer() const override { return {}; }
    QString cameraId() const override { return {}; }
    QString serialNumber() const override { return {}; }
    std::optional<QString> ipv4Address() const override { return hostName_; }
    QString hostName() const override { return hostName_; }
    int64_t port() const override { return port_; }
    bool isEqual(const TWLCameraDiscoveryService& other) const override { return &other == this; }
    size_t hash() const override { return std::hash<const void*>()(this); }

private:
    QString hostName_, clientName_;
    int64_t port_;
    mutable std::mutex mutex_;
    std::weak_ptr<TWLCameraDiscoveryServiceDelegate> delegate_;
};

// The probe's transport: command channel, Init Command and event channel only.
class TWLNikonDiscoveryPTPIPTransport : public TWLNikonPTPIPTransport {
public:
    using TWLNikonPTPIPTransport::TWLNikonPTPIPTransport;
    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock authenticationRequestBlock,
                                                    AuthenticationResolvedBlock authenticationResolvedBlock) override;
    // Lets go of both channels without closing them (transport queue only).
    void noteNoLongerManagesSession();
};

class TWLNikonDiscoveryRequest : public TWLNikonPTPDevice {
public:
    using ProbeCompletion = std::function<void(const std::shared_ptr<TWLNikonService>& service)>;
    static constexpr quint16 port = TWLNikonPTPIPTransport::defaultPort;

    // Probes the address, else the gateway of the interface, else the gateway
    // of the interface suggested for cameras. The completion runs once, on the
    // main queue, with a service when a Nikon answered.
    static void attemptToDiscoverNikonService(ProbeCompletion completion, const std::optional<QString>& ipAddress,
                                              const std::optional<QString>& interfaceName, const QString& clientName);
    // Probes still running.
    static std::size_t runningProbeCount();

    static std::shared_ptr<TWLNikonDiscoveryRequest> create(const std::shared_ptr<TWLNikonDiscoveryRequestAttemptService>& service);

    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock authenticationRequestBlock,
                                                    AuthenticationResolvedBlock authenticationResolvedBlock) override;
    std::shared_ptr<TWLCameraDiscoveryService> service() const override { return attemptService_; }
    void resetNetworkState(bool asynchronously) override;
    // The probe reads no events: after its GetDeviceInfo it polls nothing
    // (a poll would only come back unavailable, every quarter second, for
    // as long as the probe lives).
    bool eventPollingAllowed() const override { return false; }
    // Sends nothing: 1008.
    void fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue) override;
    void disconnectFromDevice(ErrorCompletion completion, platform::DispatchQueuePtr callbackQueue) override;
    void noteNoLongerManagesSession();
    std::shared_ptr<TWLNikonDiscoveryPTPIPTransport> discoveryTransport() const;

private:
    TWLNikonDiscoveryRequest(TWLPTPTransportPtr transport, std::shared_ptr<TWLNikonDiscoveryRequestAttemptService> service);
    std::shared_ptr<TWLNikonDiscoveryRequestAttemptService> attemptService_;
};

}  // namespace TarnwellCore
