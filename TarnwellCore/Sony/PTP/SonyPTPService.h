#pragma once
// A Sony camera of the PTP/IP family found by SSDP (the DigitalImaging
// service): its address at once, its identity from the UPnP device
// description and the DigitalImaging description, whether it only accepts
// PTP/IP through SSH, and the adaptable PTP camera that drives it.

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"
#include "TarnwellCore/Core/TWLDeviceInfo.h"
#include "TarnwellCore/Discovery/SonyPTPSSDPFilter.h"

#include <QUrl>
#include <mutex>

namespace TarnwellCore {

class TWLSonyHTTPRequestHandler;

class SonyPTPService : public virtual TWLCameraDiscoveryServiceCameraCreation,
                       public TWLDeviceInfo,
                       public std::enable_shared_from_this<SonyPTPService> {
public:
    static constexpr int64_t sonyPTPIPPort = 15740;
    static constexpr quint16 sonySSHPort = 22;

    struct DigitalImagingData {
        QString modelName;
        QString firmwareVersion;
        bool sshRequired = false;
    };
    // What the UPnP device description gives: the required fields, the
    // live-view address and the DigitalImaging description's address.
    struct DeviceDescription {
        QString manufacturer;
        QString udn;
        std::optional<QUrl> liveViewUrl;
        QUrl digitalImagingUrl;
    };
    // None when a required element is missing (error 1011); the parser's
    // error goes to `xmlError` when the bytes are not XML.
    static std::optional<DeviceDescription> parseDeviceDescription(const QByteArray& xml, const QUrl& descriptionUrl,
                                                                   std::optional<platform::Error>* xmlError);
    static std::optional<DigitalImagingData> parseDigitalImagingDescription(const QByteArray& xml,
                                                                           std::optional<platform::Error>* xmlError);

    // None without a description URL or a host in it.
    static std::shared_ptr<SonyPTPService> create(const std::shared_ptr<TWLSSDPService>& service,
                                                  const QString& clientName);
    // Registers "SonyPTPService" with the discovery (done when the library loads).
    static void registerDiscoveryFactory();
    ~SonyPTPService() override;

    // TWLCameraDiscoveryService
    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void forceRemoval() override;
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override;
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override;
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) override;
    QString clientName() const override { return fields_.clientName; }
    QString model() const override;
    QString manufacturer() const override;
    QString cameraId() const override;
    QString serialNumber() const override;
    std::optional<QString> ipv4Address() const override { return fields_.ipv4Address; }
    QString hostName() const override { return fields_.hostName; }
    int64_t port() const override;
    bool isEqual(const TWLCameraDiscoveryService& other) const override;
    size_t hash() const override;
    std::shared_ptr<TWLCamera> createCamera() override;
    bool managesOwnVisibility() const override { return false; }

    // TWLDeviceInfo
    QString version() const override;

    // Inside the library.
    std::optional<QString> rawModel() const;
    std::optional<QUrl> liveViewUrl() const;
    bool sshRequired() const;
    QUrl metadataResolveUrl() const { return fields_.metadataResolveUrl; }
    const std::shared_ptr<TWLSSDPService>& sourceSSDPService() const { return fields_.sourceSSDPService; }
    // The PTP/IP and SSH ports; tests move them off the fixed ones.
    void setPort(int64_t port);
    quint16 sshPort() const;
    void setSSHPort(quint16 port);
    // Where the camera's SSH server forwards PTP/IP to ("localhost"); tests
    // point it at their simulator.
    QString sshForwardingHost() const;
    void setSSHForwardingHost(const QString& host);
    QString description() const;

private:
    explicit SonyPTPService(SonyPTPServiceFields fields);
    void apply(const DeviceDescription& device, const DigitalImagingData& imaging);

    const SonyPTPServiceFields fields_;
    std::unique_ptr<TWLSonyHTTPRequestHandler> http_;

    mutable std::mutex lock_;
    std::weak_ptr<TWLCameraDiscoveryServiceDelegate> delegate_;
    bool metadataHasBeenResolved_ = false;
    int64_t port_;
    quint16 sshPort_ = sonySSHPort;
    QString sshForwardingHost_ = QStringLiteral("localhost");
    std::optional<QString> model_, rawModel_, manufacturer_, cameraId_, version_;
    std::optional<QUrl> liveViewUrl_;
    bool sshRequired_ = false;
};

}  // namespace TarnwellCore
