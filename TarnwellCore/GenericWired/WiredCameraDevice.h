/*
 * Declares the service object that stands between device discovery and the camera classes. The
 * expected order is create, then resolveMetadata, then createCamera, which acts on the type found
 * in between. The object owns a strong reference to the platform device but only weak ones to its
 * two listeners: the discovery delegate, told about removal, and the device delegate, told about
 * catalog, items, capabilities and disconnects. Most getters just return fields that are empty or
 * provisional until the metadata has arrived.
 */
#pragma once
// A USB camera of the platform's browser as a discovered camera service:
// GetDeviceInfo decides whether a Nikon, Canon or Sony camera drives it
// over a USB PTP transport, or the generic wired camera. For the generic
// camera it stays the link to the device: the platform session and the
// device's callbacks.

#include "TarnwellCore/Core/RVEOSService.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryServiceDelegate.h"
#include "TarnwellCore/Core/TWLDeviceInfo.h"
#include "TarnwellCore/Core/TWLNikonDiscoveryService.h"
#include "TarnwellCore/GenericWired/ICCameraDeviceExtension.h"
#include "TarnwellCore/GenericWired/TWLWiredCameraDeviceDelegate.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "platform/foundation/Clock.h"

#include <memory>
#include <optional>

namespace TarnwellCore {

// Must be owned by a shared_ptr: the resolve methods and createCamera call shared_from_this or
// weak_from_this, so the constructor is private and create is the way in.
class WiredCameraDevice : public TWLNikonDiscoveryService,
                          public RVEOSService,
                          public TWLDeviceInfo,
                          public ICCameraDeviceDelegate,
                          public std::enable_shared_from_this<WiredCameraDevice> {
public:
    // Result of detectCameraType, and the switch value in createCamera. A new value needs a branch
    // in both.
    enum class DetectedCameraType { generic = 0, nikon = 1, canon = 2, sony = 3 };
    using ErrorCompletion = std::function<void(const std::optional<platform::Error>&)>;

    // Counted from just before GetDeviceInfo is sent. After that the caller gets a Timeout error,
    // though the command itself is not abandoned.
    static constexpr double resolveTimeoutSeconds = 4.0;

    // Also registers the new object for the device's callbacks, which the constructor cannot do.
    static std::shared_ptr<WiredCameraDevice> create(ICCameraDevicePtr camera, const QString& clientName);
    ~WiredCameraDevice() override;

    static QString tidyModelName(const QString& name);
    static DetectedCameraType detectCameraType(const TWLPTPDeviceInfo& info);

    const ICCameraDevicePtr& cameraTransport() const { return cameraTransport_; }
    DetectedCameraType detectedCameraType() const { return detectedCameraType_; }
    QString description() const;

    // Discovery service.
    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override;
    // Calls the completion once per call; an answer after the time-out only
    // fills in the fields.
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void forceRemoval() override;
    // True from the start, because a USB device needs no address lookup before its metadata can be
    // read.
    bool serviceHasBeenResolved() const override { return serviceHasBeenResolved_; }
    // Also true when the device could not be asked or gave no usable answer; it then stands for a
    // settled generic type. After a time-out it stays false until a late answer arrives.
    bool metadataHasBeenResolved() const override { return metadataHasBeenResolved_; }
    TWLCameraTransport transport() const override { return TWLCameraTransport::USB; }
    // Null once the delegate has been destroyed, so callers have to check the result.
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) override { delegate_ = delegate; }
    QString clientName() const override { return clientName_; }
    QString model() const override { return model_; }
    QString manufacturer() const override { return manufacturer_; }
    QString cameraId() const override { return cameraId_; }
    QString serialNumber() const override { return serialNumber_; }
    QString version() const override { return version_; }
    // The network getters answer with no address, an empty host name and port 0, as the connection
    // is USB.
    std::optional<QString> ipv4Address() const override { return std::nullopt; }
    QString hostName() const override { return {}; }
    int64_t port() const override { return 0; }
    bool isEqual(const TWLCameraDiscoveryService& other) const override;
    size_t hash() const override;
    std::shared_ptr<TWLCamera> createCamera() override;
    bool managesOwnVisibility() const override { return managesOwnVisibility_; }
    void setManagesOwnVisibility(bool v) { managesOwnVisibility_ = v; }

    // Nikon and Canon services.
    std::shared_ptr<TWLPTPTransport> createTransport() override;
    // Pairing does not apply over USB: requiresPairing is always false, so there is nothing to
    // record here.
    void noteNoLongerRequiresPairing() override {}
    bool requiresPairing() const override { return false; }
    bool blockExplicitServiceRemovals() const override { return blockExplicitServiceRemovals_; }
    void setBlockExplicitServiceRemovals(bool block) override { blockExplicitServiceRemovals_ = block; }
    std::shared_ptr<TWLNikonInheritedSession> inheritedSession() const override { return nullptr; }
    // The same text as model, including the platform's name before the metadata arrives.
    QString friendlyName() const override { return model_; }
    bool isLegacyPowerShot() const override { return false; }

    // Sessions for the generic camera.
    void openSession(ErrorCompletion completionHandler);
    // Succeeds at once if no session is open. The completion must be callable.
    void closeSession(ErrorCompletion completionHandler);
    bool hasOpenSession() const { return hasOpenSession_; }
    // Changes only the stored flag; no request goes to the device.
    void setHasOpenSession(bool open) { hasOpenSession_ = open; }
    std::shared_ptr<TWLWiredCameraDeviceDelegate> deviceDelegate() const { return deviceDelegate_.lock(); }
    void setDeviceDelegate(std::weak_ptr<TWLWiredCameraDeviceDelegate> d) { deviceDelegate_ = std::move(d); }

    // Device callbacks.
    void deviceDidOpenSession(ICCameraDevice&, const std::optional<platform::Error>& error) override;
    // Clears the session flag and reports a disconnect whether or not there was an error.
    void deviceDidCloseSession(ICCameraDevice&, const std::optional<platform::Error>& error) override;
    void didRemoveDevice(ICCameraDevice&) override;
    void deviceDidBecomeReadyWithCompleteContentCatalog(ICCameraDevice&) override;
    void cameraDeviceDidChangeCapability(ICCameraDevice&) override;
    void cameraDeviceDidAddItems(ICCameraDevice&, const QList<platform::CameraItemPtr>& items) override;
    void cameraDeviceDidRemoveItems(ICCameraDevice&, const QList<platform::CameraItemPtr>& items) override;

private:
    struct Resolution;
    // Expects a device that is not null, as it reads the name straight away.
    WiredCameraDevice(ICCameraDevicePtr camera, QString clientName);
    void applyDeviceInfo(const TWLPTPDeviceInfo& info);
    void finishResolution(const std::shared_ptr<Resolution>& resolution, DetectedCameraType type);
    void resolutionTimedOut(const std::shared_ptr<Resolution>& resolution);

    // Set once in the constructor and used without null checks. Its address is also the object's
    // identity in isEqual and hash.
    ICCameraDevicePtr cameraTransport_;
    bool blockExplicitServiceRemovals_ = false;
    // Starts as generic, so a service whose metadata never arrived still yields a usable choice in
    // createCamera.
    DetectedCameraType detectedCameraType_ = DetectedCameraType::generic;
    bool managesOwnVisibility_ = true;
    // A local copy for hasOpenSession(). openSession and closeSession do not rely on it but ask
    // ICCameraDeviceExtension for the current state.
    bool hasOpenSession_ = false;
    // Weak, so this link does not keep the camera alive; callbacks are dropped when it has gone.
    std::weak_ptr<TWLWiredCameraDeviceDelegate> deviceDelegate_;
    // 0 means no timer is pending. It is changed on the main queue when an answer or the time-out
    // is handled.
    platform::Clock::TimerId resolveTimeout_ = 0;
    bool serviceHasBeenResolved_ = true;
    bool metadataHasBeenResolved_ = false;
    std::weak_ptr<TWLCameraDiscoveryServiceDelegate> delegate_;
    QString clientName_;
    // First the tidied platform name, later replaced by the tidied model from GetDeviceInfo if
    // that is not empty.
    QString model_;
    QString manufacturer_;
    // Copied from serialNumber_ whenever device info is applied, so the two have to be kept in
    // step.
    QString cameraId_;
    QString serialNumber_;
    QString version_;
};

}  // namespace TarnwellCore
