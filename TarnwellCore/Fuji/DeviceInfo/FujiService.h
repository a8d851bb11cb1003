#pragma once
// The discovery service of one Fujifilm camera. A camera found by a
// connection attempt keeps that open connection here until a camera
// continues it; the service then drops it, so that a later connection opens
// a new one. A camera that refused the attempt is "Fujifilm-Unconnectable".

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"
#include "TarnwellCore/Core/TWLDeviceInfo.h"
#include "TarnwellCore/Fuji/DeviceInfo/FujiInheritedSession.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPQueueDelegate.h"

#include <functional>
#include <mutex>
#include <optional>

namespace TarnwellCore {

class FujiPTPIPDevice;

class FujiService : public TWLCameraDiscoveryServiceCameraCreation,
                    public TWLDeviceInfo,
                    public TWLPTPIPQueueDelegate,
                    public std::enable_shared_from_this<FujiService> {
public:
    static constexpr const char* fujiManufacturerName = "FUJIFILM";
    static constexpr const char* fujiUnconnectableModelName = "Fujifilm";
    static constexpr const char* fujiUnconnectableIdentifier = "Fujifilm-Unconnectable";
    static constexpr int64_t commandPort = 55740;
    static constexpr int64_t liveViewStreamPort = 55742;

    // The camera made for a service; the Fujifilm camera registers it.
    using CameraMaker = std::function<std::shared_ptr<TWLCamera>(const std::shared_ptr<FujiService>&)>;
    static void setCameraMaker(CameraMaker maker);

    static std::shared_ptr<FujiService> create(const QString& model, const QString& ipAddress, const QString& identifier,
                                               const QString& clientName);
    // The service of a camera a discovery attempt connected to, holding the
    // attempt's open connection; none when the attempt has none.
    static std::shared_ptr<FujiService> discoveredBy(const FujiPTPIPDevice& device, const QString& hostName,
                                                     const QString& ipAddress, const QString& deviceUid,
                                                     const QString& clientName);

    // ---- TWLCameraDiscoveryService
    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void forceRemoval() override;
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override { return true; }
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override;
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) override;
    QString clientName() const override { return clientName_; }
    QString model() const override { return model_; }
    QString manufacturer() const override { return QLatin1String(fujiManufacturerName); }
    QString cameraId() const override { return cameraId_; }
    QString serialNumber() const override { return cameraId_; }
    QString version() const override { return QStringLiteral("1.0"); }
    std::optional<QString> ipv4Address() const override { return ipAddress_; }
    QString hostName() const override { return ipAddress_; }
    int64_t port() const override { return commandPort; }
    // Same manufacturer, model, address and identifier.
    bool isEqual(const TWLCameraDiscoveryService& other) const override;
    size_t hash() const override;
    // ---- TWLCameraDiscoveryServiceCameraCreation
    std::shared_ptr<TWLCamera> createCamera() override;
    bool managesOwnVisibility() const override;

    bool representsUnconnectableCamera() const { return unconnectable_; }
    void setRepresentsUnconnectableCamera(bool value) { unconnectable_ = value; }
    std::optional<FujiInheritedSession> inheritedSession() const;
    // Hands the held connection to a camera's transport: the service keeps
    // no reference to it afterwards.
    std::optional<FujiInheritedSession> takeInheritedSession();

    // "<FujiService 0x...> FUJIFILM X-T4 at 192.168.0.1".
    QString description() const;

    // ---- TWLPTPIPQueueDelegate (main queue)
    void queueDidReceivePTPIPPacket(const std::shared_ptr<PTPIPQueue>& queue, const TWLPTPIPPacket& packet,
                                    const std::optional<QByteArray>& dataPayload) override;
    void queueDidEncounterStreamFailure(const std::shared_ptr<PTPIPQueue>& queue, const platform::Error& error) override;

    FujiService(QString model, QString ipAddress, QString identifier, QString clientName);

private:
    QString model_;
    QString ipAddress_;
    QString cameraId_;
    QString clientName_;
    bool unconnectable_ = false;
    mutable std::mutex mutex_;
    std::weak_ptr<TWLCameraDiscoveryServiceDelegate> delegate_;
    std::optional<FujiInheritedSession> inheritedSession_;
};

}  // namespace TarnwellCore
