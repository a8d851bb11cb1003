#pragma once
// A Canon camera found by SSDP: its identity comes from the UPnP device
// description at the announcement's LOCATION (fetched once, 3 s, capped,
// parsed without network or entity loading). The camera id is the service's
// X_targetId, or the device's UDN for a legacy PowerShot.

#include "TarnwellCore/Core/RVEOSService.h"
#include "TarnwellCore/Core/TWLDeviceInfo.h"
#include "platform/foundation/Clock.h"

#include <QPointer>
#include <optional>

class QNetworkReply;

namespace TarnwellCore {

class TWLSSDPService;

class RVEOSCameraSSDPDiscoveryService : public RVEOSService,
                                        public TWLDeviceInfo,
                                        public std::enable_shared_from_this<RVEOSCameraSSDPDiscoveryService> {
public:
    static constexpr quint16 ptpipPort = 15740;
    static constexpr double descriptionTimeoutSeconds = 3.0;
    static constexpr qint64 maximumDescriptionLength = 1 << 20;

    struct Description {
        std::optional<QString> model, manufacturer, friendlyName, serialNumber, cameraId;
        bool isLegacyPowerShot = false;
    };
    // Reads a device description; none when it does not parse as XML.
    static std::optional<Description> parseDeviceDescription(const QByteArray& body);
    // "a:b" gives "b", "ab" gives "ab", "a:b:c" stays whole.
    static QString cameraIdFromTargetId(const QString& text);

    static std::shared_ptr<RVEOSCameraSSDPDiscoveryService> create(std::shared_ptr<TWLSSDPService> service,
                                                                   QString clientName);
    ~RVEOSCameraSSDPDiscoveryService() override;

    // TWLCameraDiscoveryService
    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void forceRemoval() override;
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override { return metadataHasBeenResolved_; }
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) override { delegate_ = delegate; }
    QString clientName() const override { return clientName_; }
    QString model() const override { return model_; }
    QString manufacturer() const override { return manufacturer_; }
    QString cameraId() const override { return cameraId_; }
    QString serialNumber() const override { return serialNumber_; }
    QString version() const override { return {}; }
    std::optional<QString> ipv4Address() const override;
    QString hostName() const override;
    int64_t port() const override { return port_; }
    // For tests that cannot use the fixed port.
    void setPort(int64_t port) { port_ = port; }
    bool isEqual(const TWLCameraDiscoveryService& other) const override;
    size_t hash() const override { return qHash(cameraId_); }

    // RVEOSService
    QString friendlyName() const override { return friendlyName_; }
    bool isLegacyPowerShot() const override { return isLegacyPowerShot_; }
    std::shared_ptr<TWLPTPTransport> createTransport() override;
    std::shared_ptr<TWLCamera> createCamera() override;
    bool managesOwnVisibility() const override { return false; }

    QString description() const;
    const std::shared_ptr<TWLSSDPService>& ssdpService() const { return ssdp_; }

private:
    RVEOSCameraSSDPDiscoveryService(std::shared_ptr<TWLSSDPService> service, QString clientName);
    void apply(const Description& description);

    std::shared_ptr<TWLSSDPService> ssdp_;
    QString clientName_;
    QString model_, manufacturer_, cameraId_, serialNumber_, friendlyName_;
    bool isLegacyPowerShot_ = false;
    bool metadataHasBeenResolved_ = false;
    int64_t port_ = ptpipPort;
    std::weak_ptr<TWLCameraDiscoveryServiceDelegate> delegate_;
    QPointer<QNetworkReply> ssdpRequest_;
    platform::Clock::TimerId ssdpRequestTimer_ = 0;  // the description fetch's time-out
    QList<std::pair<Completion, platform::DispatchQueuePtr>> waiting_;
};

}  // namespace TarnwellCore
