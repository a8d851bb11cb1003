#pragma once
// A Nikon camera found over mDNS ("_ptp._tcp" with "pid", "apps" and "seq" in
// its TXT record). The TXT value "apps" says whether the camera wants to be
// paired; once a pairing succeeded this object no longer asks for it.

#include "TarnwellCore/Core/TWLNikonDiscoveryService.h"
#include "platform/foundation/Clock.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <mutex>

namespace TarnwellCore {

class TWLMDNSService;

class TWLNikonCameraMDNSDiscoveryService : public TWLNikonDiscoveryService,
                                           public std::enable_shared_from_this<TWLNikonCameraMDNSDiscoveryService> {
public:
    // How long an address or TXT resolution may take.
    static constexpr double resolutionTimeoutSeconds = 10.0;
    // Resolves a service again and refreshes its fields; false when it could not.
    using Resolver = std::function<void(const std::shared_ptr<TWLMDNSService>& service, int timeoutMs,
                                        std::function<void(bool resolved)> handler)>;

    static std::shared_ptr<TWLNikonCameraMDNSDiscoveryService> create(std::shared_ptr<TWLMDNSService> netService,
                                                                      const QString& clientName);
    // Avahi by default.
    void setResolver(Resolver resolver);

    // ---- TWLNikonDiscoveryService
    std::shared_ptr<TWLPTPTransport> createTransport() override;
    void noteNoLongerRequiresPairing() override;
    bool requiresPairing() const override;
    bool blockExplicitServiceRemovals() const override { return blockRemovals_.load(); }
    void setBlockExplicitServiceRemovals(bool block) override { blockRemovals_ = block; }
    std::shared_ptr<TWLNikonInheritedSession> inheritedSession() const override { return nullptr; }

    // ---- TWLCameraDiscoveryServiceCameraCreation
    std::shared_ptr<TWLCamera> createCamera() override;
    bool managesOwnVisibility() const override { return false; }
    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void forceRemoval() override;
    bool serviceHasBeenResolved() const override { return serviceResolved_.load(); }
    bool metadataHasBeenResolved() const override { return metadataResolved_.load(); }
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override;
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) override;
    QString clientName() const override { return clientName_; }
    QString model() const override { return {}; }
    QString manufacturer() const override;
    QString cameraId() const override;
    QString serialNumber() const override { return {}; }
    std::optional<QString> ipv4Address() const override;
    QString hostName() const override;
    int64_t port() const override;
    bool isEqual(const TWLCameraDiscoveryService& other) const override;
    size_t hash() const override;

    QString apps() const;
    // Reads "guid", "vid", "pid", "seq", "ver" and "apps".
    void updateDetailsFromTXTData(const std::optional<QByteArray>& txt);

private:
    TWLNikonCameraMDNSDiscoveryService(std::shared_ptr<TWLMDNSService> netService, QString clientName);
    // The net service's current address, port and TXT record, read once per update.
    void readNetService();
    // Runs a resolution whose callback completes once: with the resolution, or 1014 after the time-out.
    void startResolution(bool metadata, Completion completion, platform::DispatchQueuePtr queue);

    std::shared_ptr<TWLMDNSService> netService_;
    const QString clientName_;
    Resolver resolver_;
    mutable std::mutex mutex_;
    QString manufacturer_, cameraId_, vid_, pid_, seq_, ver_, apps_;
    std::optional<QString> cachedHostName_;
    std::optional<QString> ipv4Address_;
    int64_t port_ = 0;
    std::weak_ptr<TWLCameraDiscoveryServiceDelegate> delegate_;
    std::atomic<bool> hasPairedRecently_{false};
    std::atomic<bool> blockRemovals_{false};
    std::atomic<bool> serviceResolved_{false};
    std::atomic<bool> metadataResolved_{false};
};

}  // namespace TarnwellCore
