#pragma once
// An Olympus Wi-Fi camera as discovery holds it: a known address (resolved
// from the start) whose metadata, the command list and the camera
// information, is fetched over HTTP. Commands go to the camera's port, 80
// unless set (tests put their simulator's port here).

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"
#include "TarnwellCore/Olympus/TWLOlympusDeviceInfo.h"
#include "TarnwellCore/Olympus/TWLOlympusRequestHandler.h"

#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLOlympusService : public TWLCameraDiscoveryServiceCameraCreation,
                          public std::enable_shared_from_this<TWLOlympusService> {
public:
    static constexpr int defaultPort = 80;
    static constexpr double commandListTimeout = 3.0;
    using CameraMaker = std::function<std::shared_ptr<TWLCamera>(const std::shared_ptr<TWLOlympusService>&)>;

    static std::shared_ptr<TWLOlympusService> create(const QString& host, const QString& clientName);
    // Registers the service with discovery under "TWLOlympusService"; done
    // when the library is loaded.
    static void registerService();
    // How `createCamera` makes the camera; none makes no camera.
    static void setCameraMaker(CameraMaker maker);

    // TWLCameraDiscoveryService
    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override;
    // Service, then metadata; one answer on the queue.
    void resolveServiceAndMetadata(Completion completion, const platform::DispatchQueuePtr& queue);
    void forceRemoval() override;
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override { return metadataHasBeenResolved_; }
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) override { delegate_ = delegate; }
    QString clientName() const override { return clientName_; }
    QString model() const override { return deviceInfo_ ? deviceInfo_->model() : QString(); }
    QString manufacturer() const override { return deviceInfo_ ? deviceInfo_->manufacturer() : QString(); }
    QString cameraId() const override { return serialNumber(); }
    QString serialNumber() const override { return deviceInfo_ ? deviceInfo_->serialNumber() : QString(); }
    std::optional<QString> ipv4Address() const override { return hostName_; }
    QString hostName() const override { return hostName_; }
    int64_t port() const override { return port_; }
    void setPort(int port) { port_ = port; }
    // Same host and the same, non-empty model.
    bool isEqual(const TWLCameraDiscoveryService& other) const override;
    size_t hash() const override;

    // TWLCameraDiscoveryServiceCameraCreation
    std::shared_ptr<TWLCamera> createCamera() override;
    bool managesOwnVisibility() const override { return false; }

    // "http://host/endpoint", the port written when it is not 80.
    QUrl urlForEndpoint(const QString& endpoint) const;
    const std::shared_ptr<const TWLOlympusDeviceInfo>& deviceInfo() const { return deviceInfo_; }
    TWLOlympusRequestHandler& requestHandler() { return *requestHandler_; }
    // The Wi-Fi network through which the camera is reached, or none.
    std::optional<QString> currentWiFiNetworkUID() const;
    QString description() const;

private:
    TWLOlympusService(QString host, QString clientName);

    std::weak_ptr<TWLCameraDiscoveryServiceDelegate> delegate_;
    QString hostName_;
    int port_ = defaultPort;
    QString clientName_;
    bool metadataHasBeenResolved_ = false;
    std::shared_ptr<const TWLOlympusDeviceInfo> deviceInfo_;
    std::unique_ptr<TWLOlympusRequestHandler> requestHandler_;
};

}  // namespace TarnwellCore
