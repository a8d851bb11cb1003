#pragma once
// A Panasonic camera found by SSDP (a UPnP media server): where its device
// description lies, who it is (read from that description) and where its
// ContentDirectory and ConnectionManager services are. URLs that name another
// host than the camera's are not used.

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"
#include "TarnwellCore/Core/TWLDeviceInfo.h"

#include <QUrl>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLSSDPService;
class TWLPerHostHTTPSession;

class PanasonicService : public TWLCameraDiscoveryServiceCameraCreation,
                         public TWLDeviceInfo,
                         public std::enable_shared_from_this<PanasonicService> {
public:
    // What a device description names; none of it stored until resolved.
    struct Description {
        QString manufacturer, model, cameraId, version;
        QUrl contentServiceDescriptionUrl, contentControlUrl, contentEventSubUrl;
        QUrl connectionServiceDescriptionUrl, connectionControlUrl, connectionEventSubUrl;
    };
    // None when the description lacks an element, or either service with
    // three URLs on `host`.
    static std::optional<Description> readDeviceDescription(const QByteArray& body, const QString& host);

    // None without a description URL, or without a host or an explicit port in it.
    static std::shared_ptr<PanasonicService> create(std::shared_ptr<TWLSSDPService> ssdpService, QString clientName);
    ~PanasonicService() override;

    // TWLCameraDiscoveryService
    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void forceRemoval() override;
    bool serviceHasBeenResolved() const override { return serviceHasBeenResolved_; }
    bool metadataHasBeenResolved() const override { return metadataHasBeenResolved_; }
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) override { delegate_ = delegate; }
    QString clientName() const override { return clientName_; }
    QString model() const override { return model_.value_or(QString()); }
    QString manufacturer() const override { return manufacturer_.value_or(QString()); }
    QString cameraId() const override { return cameraId_.value_or(QString()); }
    QString serialNumber() const override { return serialNumber_.value_or(QString()); }
    QString version() const override { return version_.value_or(QString()); }
    std::optional<QString> ipv4Address() const override { return ipv4Address_; }
    QString hostName() const override { return hostName_.value_or(QString()); }
    int64_t port() const override { return port_; }
    bool isEqual(const TWLCameraDiscoveryService& other) const override;
    size_t hash() const override;

    // TWLCameraDiscoveryServiceCameraCreation
    std::shared_ptr<TWLCamera> createCamera() override;
    bool managesOwnVisibility() const override { return false; }

    // Where every command goes; a host may carry a port ("127.0.0.5:8080").
    std::optional<QString> optionalHostName() const { return hostName_; }
    void setHostName(std::optional<QString> hostName) { hostName_ = std::move(hostName); }
    void setClientName(const QString& name) { clientName_ = name; }
    void setServiceHasBeenResolved(bool resolved) { serviceHasBeenResolved_ = resolved; }
    const QUrl& metadataResolveUrl() const { return metadataResolveUrl_; }
    const std::shared_ptr<TWLSSDPService>& sourceSSDPService() const { return sourceSSDPService_; }

    std::optional<QUrl> contentServiceDescriptionUrl() const { return contentServiceDescriptionUrl_; }
    std::optional<QUrl> contentControlUrl() const { return contentControlUrl_; }
    std::optional<QUrl> contentEventSubUrl() const { return contentEventSubUrl_; }
    std::optional<QUrl> connectionServiceDescriptionUrl() const { return connectionServiceDescriptionUrl_; }
    std::optional<QUrl> connectionControlUrl() const { return connectionControlUrl_; }
    std::optional<QUrl> connectionEventSubUrl() const { return connectionEventSubUrl_; }

    QString description() const;

private:
    PanasonicService(std::shared_ptr<TWLSSDPService> ssdpService, QString clientName, QUrl url);
    void store(const Description& description);

    std::weak_ptr<TWLCameraDiscoveryServiceDelegate> delegate_;
    std::optional<QString> model_, manufacturer_, cameraId_, serialNumber_, version_;
    std::optional<QString> ipv4Address_, hostName_;
    int64_t port_ = 0;
    QString clientName_;
    std::optional<QUrl> contentServiceDescriptionUrl_, contentControlUrl_, contentEventSubUrl_;
    std::optional<QUrl> connectionServiceDescriptionUrl_, connectionControlUrl_, connectionEventSubUrl_;
    bool serviceHasBeenResolved_ = true;
    bool metadataHasBeenResolved_ = false;
    QUrl metadataResolveUrl_;
    std::shared_ptr<TWLSSDPService> sourceSSDPService_;
    std::shared_ptr<TWLPerHostHTTPSession> session_;
};

}  // namespace TarnwellCore
