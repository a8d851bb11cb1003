#pragma once
// The camera object of a Nikon camera on its Nikon PTP device: identity,
// connection and disconnection. Properties, storages, transfers, live view,
// focus, shutter and video are not built yet and answer Not Available.

#include "TarnwellCore/Core/TWLCameraBase.h"
#include "TarnwellCore/Nikon/TWLNikonPTPDevice.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceDelegate.h"

namespace TarnwellCore {

class TWLNikonCamera : public TWLCameraBase,
                       public TWLPTPDeviceDelegate,
                       public std::enable_shared_from_this<TWLNikonCamera> {
public:
    static constexpr quint16 extendedISOPropertyCode = 0xD0B4;
    static constexpr quint16 liveViewZoomAreaPropertyCode = 0xD1BD;

    // The camera of the device; it becomes the device's delegate.
    static std::shared_ptr<TWLNikonCamera> create(const TWLNikonPTPDevicePtr& device);

    const TWLNikonPTPDevicePtr& device() const { return device_; }
    bool usesExtendedISOPropertyCode() const { return usesExtendedISOPropertyCode_; }
    bool usesLiveViewZoomArea() const { return usesLiveViewZoomArea_; }
    bool isEqual(const TWLNikonCamera& other) const;

    // ---- TWLCameraCore
    QString friendlyIdentifier() const override;
    std::shared_ptr<TWLDeviceInfo> deviceInfo() const override;
    std::shared_ptr<TWLCameraDiscoveryService> service() const override;
    TWLCameraFamily cameraFamily() const override { return TWLCameraFamily::Nikon; }
    TWLCameraTransport cameraTransport() const override;
    QString friendlyDisplayName() const override;
    void connectWithFlags(const QVariantMap& flags, AuthenticationRequestCallback authenticationRequestCallback,
                          AuthenticationResolvedCallback authenticationResolvedCallback,
                          ConnectionCompletion completionCallback) override;
    void connectWithAuthenticationRequestCallback(AuthenticationRequestCallback authenticationRequestCallback,
                                                  AuthenticationResolvedCallback authenticationResolvedCallback,
                                                  ConnectionCompletion completionCallback) override;
    void disconnectWithFlags(const QVariantMap& flags, TWLErrorCompletion completionCallback,
                             const platform::DispatchQueuePtr& callbackQueue) override;
    void disconnect(TWLErrorCompletion completionCallback, const platform::DispatchQueuePtr& callbackQueue) override;
    bool supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const override;
    void setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories,
                                     TWLErrorCompletion completionCallback) override;
    void updateClockTo(const QDateTime& date, TWLErrorCompletion completionCallback) override;
    // Returns to not connected.
    void resetNetworkState();

    // ---- Not built yet: Not Available, or nothing
    void beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                         TerminationHandler terminationHandler) override;
    void beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                         const QVariantMap& options, TerminationHandler terminationHandler) override;
    void applyLiveViewStreamOptions(const QVariantMap&) override {}
    void endLiveViewStream() override {}
    void setLiveViewZoomCenterPoint(const QPointF& point, TWLErrorCompletion completionCallback) override;
    std::shared_ptr<TWLCameraAEResult> autoexposureResult() const override { return nullptr; }
    QList<TWLPropertyIdentifier> knownPropertyIdentifiers() const override { return {}; }
    TWLCameraPropertyPtr propertyWithIdentifier(TWLPropertyIdentifier) override { return nullptr; }
    QList<TWLCameraPropertyPtr> populatedPropertiesInCategory(TWLPropertyCategory) override { return {}; }
    QList<std::shared_ptr<TWLFileStorage>> storageDevices() const override { return {}; }
    std::shared_ptr<TWLFocusInfo> focusInfo() const override { return nullptr; }
    void setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>& point, TWLErrorCompletion completionCallback) override;
    void touchAFAtPoint(const QPointF& point, TWLErrorCompletion completionCallback) override;
    void engageAutoFocus(TWLErrorCompletion completionCallback) override;
    void disengageAutoFocus(TWLErrorCompletion completionCallback) override;
    void engageShutter(TWLErrorCompletion completionCallback) override;
    void disengageShutter(TWLErrorCompletion completionCallback) override;
    void invokeOneShotShutterExplicitlyEngagingAutoFocus(bool engageAutoFocus, TWLErrorCompletion completionCallback) override;
    QString addCameraInitiatedTransferHandler(TransferHandler) override { return {}; }
    void removeCameraInitiatedTransferHandlerWithToken(const QString&) override {}
    void driveFocusByAmount(TWLFocusDriveAmount amount, TWLFocusDriveDirection direction,
                            TWLErrorCompletion completionCallback) override;
    std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue() const override { return nullptr; }
    void startVideoRecording(TWLErrorCompletion completionCallback) override;
    void endVideoRecording(TWLErrorCompletion completionCallback) override;

    // ---- TWLPTPDeviceDelegate
    void deviceDidEncounterConnectionFailure(TWLPTPDevice& device) override;
    void deviceDidGetEvents(TWLPTPDevice& device, const QList<TWLPTPMessage>& events) override;

private:
    explicit TWLNikonCamera(TWLNikonPTPDevicePtr device);
    static void notAvailable(const TWLErrorCompletion& completion);

    TWLNikonPTPDevicePtr device_;
    bool usesExtendedISOPropertyCode_ = false;
    bool usesLiveViewZoomArea_ = false;
};

}  // namespace TarnwellCore
