/*
 * Declares a Canon camera service for the network, whose answers come from two places. Host,
 * address and port are read from the shared mDNS service at each call, while the identity comes
 * from strings copied out of its TXT record, which change only when a record is parsed again. The
 * two resolved flags start as false and are set by their resolve methods on success.
 */
#pragma once
// A Canon camera found by mDNS: host, address and port from the resolved
// service, identity from its TXT record (model, manufacturer, camera id,
// serial number under the keys of ProjectVendorValues).

#include "TarnwellCore/Core/RVEOSService.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"

namespace TarnwellCore {

// Needs to be owned by a shared pointer, because the resolve methods and createCamera pass on
// shared_from_this().
class RVEOSCameraMDNSDiscoveryService : public RVEOSService,
                                        public std::enable_shared_from_this<RVEOSCameraMDNSDiscoveryService> {
public:
    static std::shared_ptr<RVEOSCameraMDNSDiscoveryService> create(std::shared_ptr<TWLMDNSService> service,
                                                                   QString clientName);

    // Rewrites the four identity fields from a TXT record.
    void updateDetailsFromTXTData(const QByteArray& data);

    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void forceRemoval() override;
    bool serviceHasBeenResolved() const override { return serviceHasBeenResolved_; }
    bool metadataHasBeenResolved() const override { return metadataHasBeenResolved_; }
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) override { delegate_ = delegate; }
    QString clientName() const override { return clientName_; }
    QString model() const override { return model_; }
    QString manufacturer() const override { return manufacturer_; }
    QString cameraId() const override { return cameraId_; }
    QString serialNumber() const override { return serialNumber_; }
    std::optional<QString> ipv4Address() const override;
    QString hostName() const override { return service_->hostName; }
    int64_t port() const override { return service_->port; }
    bool isEqual(const TWLCameraDiscoveryService& other) const override;
    size_t hash() const override;

    // Uses the host name, which is available without a parsed TXT record.
    QString friendlyName() const override { return service_->hostName; }
    bool isLegacyPowerShot() const override { return false; }
    std::shared_ptr<TWLPTPTransport> createTransport() override;
    std::shared_ptr<TWLCamera> createCamera() override;
    bool managesOwnVisibility() const override { return false; }

private:
    // Private so that objects come from create, which rejects a null service and guarantees shared
    // ownership.
    RVEOSCameraMDNSDiscoveryService(std::shared_ptr<TWLMDNSService> service, QString clientName);

    // Not null after create; the accessors above use it unchecked.
    std::shared_ptr<TWLMDNSService> service_;
    QString clientName_;
    QString model_, manufacturer_, cameraId_, serialNumber_;
    bool serviceHasBeenResolved_ = false;
    bool metadataHasBeenResolved_ = false;
    // Held weakly, so the service does not keep its delegate alive; delegate() returns null once
    // it is gone.
    std::weak_ptr<TWLCameraDiscoveryServiceDelegate> delegate_;
};

}  // namespace TarnwellCore
