/*
 * Adapts one wired USB device to the camera interface that the rest of the program works with.
 * Identity, model, device info and discovery service are all read straight from device_, while
 * clock, focus, shutter and video calls go to notAvailable. What stays live is the connection, the
 * list of storages and the reaction to items that the device reports through its delegate
 * overrides. Connecting is split into stages, a wait for storage, a poll against a deadline and a
 * finish, and the signatures hand the session error and the warnings along with the completion.
 */
#pragma once
// The camera of a USB device that no vendor camera drives: a platform
// session and what the platform gives for any camera. Every other member
// answers Not Available (1008).

#include "TarnwellCore/Core/TWLCameraBase.h"
#include "TarnwellCore/Core/TWLPTPCameraInitiatedTransferSourceCamera.h"
#include "TarnwellCore/GenericWired/TWLWiredCameraDeviceDelegate.h"
#include "TarnwellCore/GenericWired/WiredCameraDevice.h"

#include <map>

namespace TarnwellCore {

// A forward declaration is enough because this header names the class only behind a shared_ptr and
// a reference; code that calls into it needs the full header.
class GenericWiredCameraFileStorage;

// Instances must be owned by a shared_ptr, because shared_from_this throws otherwise. The
// constructor is private for that reason, which leaves create as the way in for outside code.
class GenericWiredCamera : public TWLCameraBase,
                           public TWLWiredCameraDeviceDelegate,
                           public TWLPTPCameraInitiatedTransferSourceCamera,
                           public std::enable_shared_from_this<GenericWiredCamera> {
public:
    // The generic family, after the vendor families 0 to 5.
    static constexpr int64_t genericCameraFamily = 6;
    static constexpr double storageWaitSeconds = 5.0;
    static constexpr double storagePollSeconds = 0.1;
    // The initial load ends this long after its last item, without the catalog report.
    static constexpr double loadingSettleSeconds = 2.0;

    static std::shared_ptr<GenericWiredCamera> create(std::shared_ptr<WiredCameraDevice> device);

    ~GenericWiredCamera() override;

    const std::shared_ptr<WiredCameraDevice>& device() const { return device_; }
    bool isEqual(const TWLCamera* other) const;

    // device_ is dereferenced without a check here and in friendlyDisplayName, so the camera must
    // be built with a non-null device.
    QString friendlyIdentifier() const override { return device_->serialNumber(); }
    QString friendlyDisplayName() const override { return device_->model(); }
    // deviceInfo and service return the same device object seen through two interfaces. Each
    // returned pointer shares ownership, so the device can outlive the camera.
    std::shared_ptr<TWLDeviceInfo> deviceInfo() const override { return device_; }
    std::shared_ptr<TWLCameraDiscoveryService> service() const override { return device_; }
    // The cast carries the integer 6 into the enum type, so code that switches on the family must
    // cope with a value beyond the vendor range.
    TWLCameraFamily cameraFamily() const override { return static_cast<TWLCameraFamily>(genericCameraFamily); }
    TWLCameraTransport cameraTransport() const override { return TWLCameraTransport::USB; }

    void connectWithFlags(const QVariantMap& flags, AuthenticationRequestCallback, AuthenticationResolvedCallback,
                          ConnectionCompletion completion) override;
    void connectWithAuthenticationRequestCallback(AuthenticationRequestCallback, AuthenticationResolvedCallback,
                                                  ConnectionCompletion completion) override;
    void disconnectWithFlags(const QVariantMap&, TWLErrorCompletion completion,
                             const platform::DispatchQueuePtr& queue) override;
    void disconnect(TWLErrorCompletion completion, const platform::DispatchQueuePtr& queue) override;

    bool supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const override;
    void setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories,
                                     TWLErrorCompletion completion) override;

    void beginLiveViewStreamWithDelivery(Delivery, const platform::DispatchQueuePtr&,
                                         TerminationHandler terminationHandler) override;
    void beginLiveViewStreamWithDelivery(Delivery, const platform::DispatchQueuePtr&, const QVariantMap&,
                                         TerminationHandler terminationHandler) override;
    // Options are dropped without notice: there is no completion parameter through which a caller
    // could be told.
    void applyLiveViewStreamOptions(const QVariantMap&) override {}
    void endLiveViewStream() override {}
    void setLiveViewZoomCenterPoint(const QPointF&, TWLErrorCompletion completion) override { notAvailable(completion); }
    void updateClockTo(const QDateTime&, TWLErrorCompletion completion) override { notAvailable(completion); }
    // Callers must expect null here, as from propertyWithIdentifier, focusInfo and
    // currentVideoTimerValue. The two property queries return empty lists instead.
    std::shared_ptr<TWLCameraAEResult> autoexposureResult() const override { return nullptr; }
    QList<TWLPropertyIdentifier> knownPropertyIdentifiers() const override { return {}; }
    TWLCameraPropertyPtr propertyWithIdentifier(TWLPropertyIdentifier) override { return nullptr; }
    QList<TWLCameraPropertyPtr> populatedPropertiesInCategory(TWLPropertyCategory) override { return {}; }
    // Returns the list by value, so a caller's copy keeps its length when storages come or go
    // later; the storage objects in it are shared.
    QList<std::shared_ptr<TWLFileStorage>> storageDevices() const override { return storageDevices_; }
    std::shared_ptr<TWLFocusInfo> focusInfo() const override { return nullptr; }
    void setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>&, TWLErrorCompletion c) override { notAvailable(c); }
    void touchAFAtPoint(const QPointF&, TWLErrorCompletion c) override { notAvailable(c); }
    void engageAutoFocus(TWLErrorCompletion c) override { notAvailable(c); }
    void disengageAutoFocus(TWLErrorCompletion c) override { notAvailable(c); }
    void engageShutter(TWLErrorCompletion c) override { notAvailable(c); }
    void disengageShutter(TWLErrorCompletion c) override { notAvailable(c); }
    void invokeOneShotShutterExplicitlyEngagingAutoFocus(bool, TWLErrorCompletion c) override { notAvailable(c); }
    QString addCameraInitiatedTransferHandler(TransferHandler) override;
    // Erasing goes by key, so a token that is unknown or already removed changes nothing.
    void removeCameraInitiatedTransferHandlerWithToken(const QString& token) override { handlers_.erase(token); }
    void handleCameraInitiatedTransferDidComplete(const std::shared_ptr<TWLCameraInitiatedTransferRequest>&) override {}
    bool cameraInitiatedTransferIsValid(const TWLCameraInitiatedTransferRequest& request) override;
    bool initialLoadComplete() const { return initialLoadComplete_; }
    void driveFocusByAmount(TWLFocusDriveAmount, TWLFocusDriveDirection, TWLErrorCompletion c) override {
        notAvailable(c);
    }
    std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue() const override { return nullptr; }
    void startVideoRecording(TWLErrorCompletion c) override { notAvailable(c); }
    void endVideoRecording(TWLErrorCompletion c) override { notAvailable(c); }

    // The wired device's events.
    void deviceDidAddItem(WiredCameraDevice&, const platform::CameraItemPtr& item) override;
    void deviceDidRemoveItem(WiredCameraDevice&, const platform::CameraItemPtr& item) override;
    void deviceDidFinishLoadingCatalog(WiredCameraDevice&) override;
    // The device argument is ignored because the camera has just the one device.
    void deviceDidUpdateCapabilities(WiredCameraDevice&) override { updateSupportedFunctionality(); }
    void deviceDidDisconnect(WiredCameraDevice&) override;

private:
    explicit GenericWiredCamera(std::shared_ptr<WiredCameraDevice> device);
    static void notAvailable(const TWLErrorCompletion& completion);
    void updateSupportedFunctionality();
    void waitForStorage(std::optional<platform::Error> sessionError,
                        std::optional<QList<TWLCameraConnectionWarning>> warnings, ConnectionCompletion completion);
    // The deadline is an absolute point in time, not a remaining span, so one poll can hand the
    // same value to the next without the total wait growing.
    void pollForStorage(platform::Clock::TimePoint deadline, std::optional<platform::Error> sessionError,
                        std::optional<QList<TWLCameraConnectionWarning>> warnings, ConnectionCompletion completion);
    // Arguments come by reference here, while the two stages above take copies. Whatever has to
    // outlive this call must be copied first.
    void finishConnecting(const std::optional<platform::Error>& sessionError,
                          const std::optional<QList<TWLCameraConnectionWarning>>& warnings,
                          const ConnectionCompletion& completion);

    std::shared_ptr<GenericWiredCameraFileStorage> storageForTopLevelFolder(const platform::CameraItemPtr& folder) const;
    void handleAddedItem(const platform::CameraItemPtr& item, GenericWiredCameraFileStorage& storage);
    void loadingSettleTimerFired();

    std::shared_ptr<WiredCameraDevice> device_;
    // Holds base class pointers so that storageDevices can hand the list out unchanged; code that
    // needs a GenericWiredCameraFileStorage has to downcast.
    QList<std::shared_ptr<TWLFileStorage>> storageDevices_;
    bool initialLoadComplete_ = false;
    // An empty optional means no timer id is held, so no id value has to be reserved for that.
    std::optional<platform::Clock::TimerId> loadingCompleteTimeout_;
    std::shared_ptr<TWLCameraInitiatedTransferRequest> lastInitiatedTransfer_;
    // Keyed by token, so iteration follows the order of the token strings and not the order of
    // registration.
    std::map<QString, TransferHandler> handlers_;
};

}  // namespace TarnwellCore
