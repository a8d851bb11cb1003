/*
 * Lets a test put the camera base into a chosen state by hand: the using-declarations make the
 * base's state setters public members, and the test calls them where a real camera would report a
 * change. The overrides answer queries with fixed values, null or empty lists, and the operations
 * have empty bodies. A completion, callback or handler passed to such an operation is therefore
 * dropped, so a test must not wait for it. Two members do more: the service is whatever the test
 * stored, and the category check refuses one combination.
 */
#pragma once
// A camera for tests: the observable state of the base, a settable service
// and stubs for everything else.

#include "TarnwellCore/Core/TWLCameraBase.h"

namespace testcam {

using namespace TarnwellCore;

// The smallest camera: the observable state of the base plus stubs.
class StateCamera : public TWLCameraBase {
public:
    using TWLCameraBase::beginRequestedDisconnection;
    using TWLCameraBase::errorForRequestedCommandCategories;
    using TWLCameraBase::addConnectionWarning;
    using TWLCameraBase::setConnectionState;
    using TWLCameraBase::setCurrentCommandCategoriesValue;
    using TWLCameraBase::setLiveViewStreamActive;
    using TWLCameraBase::setSupportedFunctionality;

    QString friendlyIdentifier() const override { return "serial"; }
    std::shared_ptr<TWLDeviceInfo> deviceInfo() const override { return nullptr; }
    std::shared_ptr<TWLCameraDiscoveryService> service() const override { return service_; }
    // Just replaces the pointer, which is null until the first call. No state setter of the base
    // runs here, so a test that needs a state change with the service makes it separately.
    void setService(std::shared_ptr<TWLCameraDiscoveryService> s) { service_ = std::move(s); }
    TWLCameraFamily cameraFamily() const override { return TWLCameraFamily::Canon; }
    TWLCameraTransport cameraTransport() const override { return TWLCameraTransport::Network; }
    QString friendlyDisplayName() const override { return "Test"; }
    // Neither the authentication callbacks nor the completion run, and the connection state stays
    // as it was. A test plays the connection's progress itself through setConnectionState.
    void connectWithFlags(const QVariantMap&, AuthenticationRequestCallback, AuthenticationResolvedCallback,
                          ConnectionCompletion) override {}
    void connectWithAuthenticationRequestCallback(AuthenticationRequestCallback, AuthenticationResolvedCallback,
                                                  ConnectionCompletion) override {}
    void disconnectWithFlags(const QVariantMap&, TWLErrorCompletion, const platform::DispatchQueuePtr&) override {}
    void disconnect(TWLErrorCompletion, const platform::DispatchQueuePtr&) override {}
    // Stills and video only one at a time.
    bool supportsCommandCategories(TWLCameraAvailableCommandCategory c) const override {
        using CC = TWLCameraAvailableCommandCategory;
        // The mask holds both bits, so StillsShooting alone passes, VideoRecording alone passes,
        // and the two together are refused. Other categories don't affect the answer.
        return !containsAll(c, CC::StillsShooting | CC::VideoRecording);
    }
    // The request is dropped and its completion does not run. The current value changes through
    // setCurrentCommandCategoriesValue, which lets a test choose when the camera appears to have
    // switched.
    void setCurrentCommandCategories(TWLCameraAvailableCommandCategory, TWLErrorCompletion) override {}
    void beginLiveViewStreamWithDelivery(Delivery, const platform::DispatchQueuePtr&, TerminationHandler) override {}
    void beginLiveViewStreamWithDelivery(Delivery, const platform::DispatchQueuePtr&, const QVariantMap&,
                                         TerminationHandler) override {}
    void applyLiveViewStreamOptions(const QVariantMap&) override {}
    void endLiveViewStream() override {}
    void setLiveViewZoomCenterPoint(const QPointF&, TWLErrorCompletion) override {}
    void updateClockTo(const QDateTime&, TWLErrorCompletion) override {}
    std::shared_ptr<TWLCameraAEResult> autoexposureResult() const override { return nullptr; }
    QList<TWLPropertyIdentifier> knownPropertyIdentifiers() const override { return {}; }
    TWLCameraPropertyPtr propertyWithIdentifier(TWLPropertyIdentifier) override { return nullptr; }
    QList<TWLCameraPropertyPtr> populatedPropertiesInCategory(TWLPropertyCategory) override { return {}; }
    QList<std::shared_ptr<TWLFileStorage>> storageDevices() const override { return {}; }
    std::shared_ptr<TWLFocusInfo> focusInfo() const override { return nullptr; }
    void setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>&, TWLErrorCompletion) override {}
    void touchAFAtPoint(const QPointF&, TWLErrorCompletion) override {}
    void engageAutoFocus(TWLErrorCompletion) override {}
    void disengageAutoFocus(TWLErrorCompletion) override {}
    void engageShutter(TWLErrorCompletion) override {}
    void disengageShutter(TWLErrorCompletion) override {}
    void invokeOneShotShutterExplicitlyEngagingAutoFocus(bool, TWLErrorCompletion) override {}
    // The handler is not kept and the token is a null QString, so the matching remove call has
    // nothing to undo.
    QString addCameraInitiatedTransferHandler(TransferHandler) override { return {}; }
    void removeCameraInitiatedTransferHandlerWithToken(const QString&) override {}
    void driveFocusByAmount(TWLFocusDriveAmount, TWLFocusDriveDirection, TWLErrorCompletion) override {}
    std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue() const override { return nullptr; }
    void startVideoRecording(TWLErrorCompletion) override {}
    void endVideoRecording(TWLErrorCompletion) override {}

private:
    std::shared_ptr<TWLCameraDiscoveryService> service_;
};

}  // namespace testcam
