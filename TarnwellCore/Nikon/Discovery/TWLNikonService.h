/*
 * Answers discovery's questions about one camera from values fixed at construction, so identity,
 * address and resolved state need no further exchange with it. What can change later is kept
 * apart: the removal flag is atomic, the discovery delegate sits behind a mutex, and the inherited
 * session is set by createConsumingRequest() before the service is handed out. The class is also
 * the delegate of the channels it takes over, with those callbacks directed to the main queue.
 */
#pragma once
// A Nikon camera found by probing an address: it knows the camera from its
// DeviceInfo and holds the probe's open connection until the camera's
// transport adopts it. A channel that fails before then removes the service
// from discovery.

#include "TarnwellCore/Core/TWLNikonDiscoveryService.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPQueueDelegate.h"

#include <QString>
#include <atomic>
#include <mutex>

namespace TarnwellCore {

class TWLPTPDeviceInfo;
class TWLNikonDiscoveryRequest;

// Instances must be owned by a shared_ptr: createCamera() and the resolve methods call
// shared_from_this(), which throws without an owner. The private constructor leaves the two
// factories as the way in.
class TWLNikonService : public TWLNikonDiscoveryService,
                        public TWLPTPIPQueueDelegate,
                        public std::enable_shared_from_this<TWLNikonService> {
public:
    static std::shared_ptr<TWLNikonService> create(const std::shared_ptr<TWLPTPDeviceInfo>& deviceInfo,
                                                   const QString& host, int64_t port, const QString& clientName);
    // As above, then takes over the connected request's channels.
    static std::shared_ptr<TWLNikonService> createConsumingRequest(const std::shared_ptr<TWLNikonDiscoveryRequest>& request,
                                                                   const QString& host, int64_t port,
                                                                   const QString& clientName);

    // ---- TWLNikonDiscoveryService
    std::shared_ptr<TWLPTPTransport> createTransport() override;
    // Has nothing to record, since requiresPairing() is false from the start.
    void noteNoLongerRequiresPairing() override {}
    bool requiresPairing() const override { return false; }
    // The flag is stored and handed back here; forceRemoval() does not consult it.
    bool blockExplicitServiceRemovals() const override { return blockRemovals_.load(); }
    void setBlockExplicitServiceRemovals(bool block) override { blockRemovals_ = block; }
    // Hands out the shared session itself, so a change a holder makes to its channels is seen by
    // managesOwnVisibility().
    std::shared_ptr<TWLNikonInheritedSession> inheritedSession() const override { return inheritedSession_; }

    // ---- TWLCameraDiscoveryServiceCameraCreation
    std::shared_ptr<TWLCamera> createCamera() override;
    bool managesOwnVisibility() const override;
    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void forceRemoval() override;
    // True from the start, because the constructor receives all the data; the resolve methods
    // merely report success.
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override { return true; }
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override;
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) override;
    QString clientName() const override { return clientName_; }
    QString model() const override { return model_; }
    QString manufacturer() const override { return manufacturer_; }
    QString cameraId() const override { return cameraId_; }
    QString serialNumber() const override { return serialNumber_; }
    // Holds a value in each case: the same host string that hostName() returns.
    std::optional<QString> ipv4Address() const override { return hostName_; }
    QString hostName() const override { return hostName_; }
    int64_t port() const override { return port_; }
    bool isEqual(const TWLCameraDiscoveryService& other) const override;
    size_t hash() const override;
    QString description() const;

    // ---- Inherited channels, until the camera's transport adopts them (main queue)
    void queueDidReceivePTPIPPacket(const std::shared_ptr<PTPIPQueue>& queue, const TWLPTPIPPacket& packet,
                                    const std::optional<QByteArray>& dataPayload) override;
    void queueDidEncounterStreamFailure(const std::shared_ptr<PTPIPQueue>& queue, const platform::Error& error) override;

private:
    TWLNikonService(const std::shared_ptr<TWLPTPDeviceInfo>& deviceInfo, const QString& host, int64_t port,
                    const QString& clientName);

    // Written in the constructor and left alone afterwards, so the getters read them without a
    // lock.
    QString model_, manufacturer_, cameraId_, serialNumber_, clientName_, hostName_;
    int64_t port_ = 0;
    std::atomic<bool> blockRemovals_{false};
    // Null for a service made by plain create().
    std::shared_ptr<TWLNikonInheritedSession> inheritedSession_;
    // Guards delegate_ alone; mutable because the const getter has to lock it.
    mutable std::mutex delegateMutex_;
    // Weak, so the service does not keep its delegate alive; once that is gone, forceRemoval()
    // does nothing.
    std::weak_ptr<TWLCameraDiscoveryServiceDelegate> delegate_;
};

}  // namespace TarnwellCore
