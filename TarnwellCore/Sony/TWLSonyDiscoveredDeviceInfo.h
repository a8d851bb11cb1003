#pragma once
// A Sony camera of the HTTP JSON-RPC family found on the network: the
// discovery service, the camera's device information and the address book
// of its API services, which posts requests through its own handler. Only
// http URLs on the camera's own host are kept from its description.

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"
#include "TarnwellCore/Core/TWLDeviceInfo.h"
#include "TarnwellCore/Sony/TWLSonyHTTPRequestHandler.h"

#include <QHash>
#include <QUrl>
#include <mutex>

namespace TarnwellCore {

class TWLSSDPService;

class TWLSonyDiscoveredDeviceInfo : public virtual TWLCameraDiscoveryServiceCameraCreation,
                                    public TWLDeviceInfo,
                                    public TWLSonyServiceDirectory,
                                    public std::enable_shared_from_this<TWLSonyDiscoveredDeviceInfo> {
public:
    static constexpr int64_t sonyHTTPPort = 8080;

    static std::shared_ptr<TWLSonyDiscoveredDeviceInfo> create(const std::shared_ptr<TWLSSDPService>& service,
                                                              const QString& clientName);
    // Registers the maker with the discovery (done once when the library loads).
    static void registerDiscoveryFactory();

    // TWLCameraDiscoveryService
    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void forceRemoval() override;
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override;
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override;
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) override;
    QString clientName() const override { return clientName_; }
    QString model() const override;
    QString manufacturer() const override;
    QString cameraId() const override;
    QString serialNumber() const override;
    std::optional<QString> ipv4Address() const override { return hostName_; }
    QString hostName() const override { return hostName_; }
    int64_t port() const override { return sonyHTTPPort; }
    bool isEqual(const TWLCameraDiscoveryService& other) const override;
    size_t hash() const override;
    std::shared_ptr<TWLCamera> createCamera() override;
    bool managesOwnVisibility() const override { return false; }

    // TWLDeviceInfo
    QString version() const override;
    void setVersion(const QString& version);
    QString friendlyModelName() const;

    QUrl deviceInfoURL() const { return deviceInfoURL_; }
    bool supportsService(const QString& service) const;
    QStringList supportedServices() const;
    std::optional<QUrl> urlForService(const QString& service) const override;
    // True for an http URL on this camera's host (addresses the camera hands out).
    bool isCameraURL(const QUrl& url) const;

    void sendRequest(const QJsonObject& request, const QString& service, TWLSonyHTTPRequestHandler::Callback callback);
    void sendRequest(const QJsonObject& request, const QString& service, double timeout,
                     TWLSonyHTTPRequestHandler::Callback callback);
    void sendRequest(const QJsonObject& request, const QString& service, double timeout,
                     TWLSonyHTTPRequestHandler::ResponseModifier modifier, TWLSonyHTTPRequestHandler::Callback callback);
    TWLSonyHTTPRequestHandler& httpHandler() { return *httpHandler_; }

private:
    TWLSonyDiscoveredDeviceInfo(const std::shared_ptr<TWLSSDPService>& service, QString clientName);

    const QString clientName_;
    QUrl deviceInfoURL_;
    QString hostName_;
    std::unique_ptr<TWLSonyHTTPRequestHandler> httpHandler_;

    mutable std::mutex lock_;
    bool metadataHasBeenResolved_ = false;
    std::weak_ptr<TWLCameraDiscoveryServiceDelegate> delegate_;
    QString friendlyModelName_;
    QString version_;
    QString model_;
    QString manufacturer_;
    QString cameraId_;
    QString serialNumber_;
    QHash<QString, QUrl> serviceURLsByType_;
};

}  // namespace TarnwellCore
