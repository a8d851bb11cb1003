/*
 * Presents one PTP device to the rest of the library as a camera, implementing the camera, older
 * property, transfer, diagnostics and device-delegate interfaces over a single held device.
 * Requests that take time answer through completions, and many of them also take the queue for the
 * answer. Property descriptions are stored by PTP code, while observers and proxies are stored by
 * property identifier, so a change reported by the camera has to cross from one key to the other.
 * Most fields have no lock and rely on being used from the main queue; the frame delivery block
 * has its own mutex. Instances come from create, since the constructor is private.
 */
#pragma once
// The camera object of a Nikon camera on its Nikon PTP device: identity,
// connection, command categories, clock, the auto-exposure result, the
// readiness poll and the property handling (descriptions, the older
// per-identifier calls, observers and proxies), storages, object events,
// camera-initiated transfers (images in the camera's SDRAM go to the
// handlers one at a time), polled live view, focus, shutter and video.
// Main queue, but for disconnection, which runs on the queue it is given.

#include "TarnwellCore/Core/LegacyPropertyAPIWrapper.h"
#include "TarnwellCore/Core/TWLCameraBase.h"
#include "TarnwellCore/Core/TWLCameraDiagnostics.h"
#include "TarnwellCore/Core/TWLCameraLegacyPropertyAPI.h"
#include "TarnwellCore/Core/TWLPTPCameraInitiatedTransferSourceCamera.h"
#include "TarnwellCore/Nikon/NikonValueConversions.h"
#include "TarnwellCore/Nikon/TWLNikonPTPDevice.h"
#include "platform/foundation/Clock.h"
#include "TarnwellCore/Nikon/TWLNikonPropertyDescription.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceDelegate.h"

#include <QHash>
#include <map>

namespace TarnwellCore {

// A shared_ptr can hold an incomplete type, so these names are enough for the signatures and
// fields below. Code that creates one, calls into it or converts it to a base pointer must include
// its full header.
class TWLNikonPropertyProxy;
class TWLNikonFileStorage;
class TWLNikonFileSystemItem;
class TWLFileSystemItem;
class TWLPTPCameraInitiatedTransfer;

// A method can share ownership of this object only once a shared_ptr owns it. Inside the
// constructor there is no owner yet and shared_from_this would throw, so setup that needs such a
// pointer belongs in create, after construction.
class TWLNikonCamera : public TWLCameraBase,
                       public TWLCameraLegacyPropertyAPI,
                       public TWLPTPCameraInitiatedTransferSourceCamera,
                       public TWLCameraDiagnostics,
                       public TWLPTPDeviceDelegate,
                       public std::enable_shared_from_this<TWLNikonCamera> {
public:
    // By the PTP standard, property codes starting with 5 are common to all makers and those
    // starting with D belong to the vendor, so 0xD0B4 has its meaning here only on a device using
    // Nikon's extension. The constants are 16 bits wide and widen unchanged to the quint32 codes
    // that the property methods take.
    static constexpr quint16 extendedISOPropertyCode = 0xD0B4;
    static constexpr quint16 liveViewZoomAreaPropertyCode = 0xD1BD;
    static constexpr quint16 liveViewModePropertyCode = 0xD1A6;
    static constexpr quint16 dateTimePropertyCode = 0x5011;
    static constexpr quint16 burstNumberPropertyCode = 0x5018;
    static constexpr quint16 burstLimitPropertyCode = 0xD069;
    // The same split holds for operations: 0x1014 and 0x1016 are standard PTP, while 0x90C8 and
    // 0x9010 lie in the vendor range.
    static constexpr quint16 getDevicePropDescOperation = 0x1014;
    static constexpr quint16 setDevicePropValueOperation = 0x1016;
    static constexpr quint16 deviceReadyOperation = 0x90C8;
    static constexpr quint16 storageLongPollOperation = 0x9010;
    static constexpr const char* syncClockFlag = "TWLConnectionFlagSyncCameraClockToSystemClock";
    // The readiness poll asks every 100 ms and gives up after 30 s.
    static constexpr double readinessPollInterval = 0.1;
    // At one question every 0.1 s, this allows about 300 questions at most; slow answers lower
    // that number.
    static constexpr double readinessPollLimit = 30.0;

    // The camera of the device; it becomes the device's delegate.
    static std::shared_ptr<TWLNikonCamera> create(const TWLNikonPTPDevicePtr& device);

    // Returns a reference to the field, valid only while the camera lives. Copy the pointer before
    // capturing it in work that may run later.
    const TWLNikonPTPDevicePtr& device() const { return device_; }
    bool usesExtendedISOPropertyCode() const { return usesExtendedISOPropertyCode_; }
    bool usesLiveViewZoomArea() const { return usesLiveViewZoomArea_; }
    quint8 liveViewMode() const { return liveViewMode_; }
    bool isEqual(const TWLNikonCamera& other) const;
    // The conversions with this camera's flags and model name.
    NikonValueConversions valueConversions() const;
    const QList<quint32>& initialPropertyCodesToLoad() const { return initialPropertyCodesToLoad_; }
    // Reads the store and asks the camera nothing. A code with no stored description gives a null
    // pointer, and the lookup adds no entry, so test the result before using it.
    TWLNikonPropertyDescriptionPtr propertyDescription(quint32 code) const { return propertyDescriptionStore_.value(code); }
    bool isOnExtremelySlowWiFi() const;
    bool cameraSupportsVideoRecording() const;
    bool cameraHasUnifiedMovieAndStillsMode() const;
    bool storageIsAccessedViaLongPoll() const;
    bool isWaitingForBusyDevice() const { return isWaitingForBusyDevice_; }

    // ---- Property handling (main queue)
    void updateInitialProperties(TWLErrorCompletion completion);
    // Test the error before touching the description, since the callback receives both and the
    // pointer can be null.
    void loadPropertyCode(quint32 code,
                          std::function<void(const std::optional<platform::Error>&, const TWLNikonPropertyDescriptionPtr&)> callback);
    void handleValueForNikonPropertyCodeChanged(quint32 code);
    void handleValidSettableValuesForNikonPropertyCodeChanged(quint32 code);
    // Takes the camera's raw value with a PTP code, where setValue takes a library value with an
    // identifier. Both values are QVariant, so the compiler does not notice when one kind is
    // passed for the other.
    void setNikonValue(const QVariant& raw, quint32 code, TWLErrorCompletion completion,
                       const platform::DispatchQueuePtr& callbackQueue);
    // An absent value and an empty QByteArray are different inputs: the first carries no data at
    // all, the second carries data of zero bytes. Keep the two apart when passing the argument on.
    void setDataValue(const std::optional<QByteArray>& data, quint32 code, TWLErrorCompletion completion,
                      const platform::DispatchQueuePtr& callbackQueue);
    void updateAEResultWithCurrentValues();

    // ---- Storages, events and transfers (main queue)
    using ObjectInfoCallback = std::function<void(const std::optional<platform::Error>&, const QHash<quint32, QByteArray>&)>;
    // Being const, this can only look in storageStore_ and cannot add to it; a new storage comes
    // from createStorageInstanceWithId, which answers later through its callback.
    std::shared_ptr<TWLNikonFileStorage> storageForStorageId(quint32 storageId) const;
    void updateStorages(TWLErrorCompletion completion);
    void createStorageInstanceWithId(
        quint32 storageId,
        std::function<void(const std::optional<platform::Error>&, const std::shared_ptr<TWLNikonFileStorage>&)> callback);
    // The answer maps each handle to its bytes. QHash keeps no order and holds one entry per key,
    // so look results up by handle instead of by position, and expect a handle listed twice to
    // appear once.
    void loadObjectInfoForHandles(const QList<quint32>& handles, ObjectInfoCallback callback);
    void handleObjectAddedEventsWithHandles(const QList<quint32>& handles);
    void handleObjectAddedInSDRAMEventsWithHandles(const QList<quint32>& handles);
    void handleObjectRemovedEventsWithHandles(const QList<quint32>& handles);
    void handleObjectInfoChangedEvent(quint32 handle);
    void handleDevicePropertyChanged(quint32 code);
    // The two flags are adjacent bools, so swapping them compiles without a warning; check their
    // order at each call.
    void handleNewFilesystemObjectsForShotPreview(const QList<std::shared_ptr<TWLFileSystemItem>>& items, bool inSDRAM,
                                                  bool inCamera);
    void deliverCameraInitiatedStorageFromSDRAMQueueIfAble();
    void deliverCameraInitatedTransferRequest(const std::shared_ptr<TWLCameraInitiatedTransferRequest>& request);
    bool canDeliverCameraInitiatedStorageQueue() const;
    // Counts the queue alone and does not look at inProgressTransferFromSDRAM_, so zero by itself
    // does not show that no transfer is running.
    qsizetype queuedSDRAMTransferCount() const { return cameraInitiatedTransferFromSDRAMQueue_.size(); }
    void handleCameraInitiatedTransferDidComplete(const std::shared_ptr<TWLCameraInitiatedTransferRequest>& request) override;
    bool cameraInitiatedTransferIsValid(const TWLCameraInitiatedTransferRequest& request) override;

    // ---- Readiness
    // Asks 0x90C8 until the answer is not a busy code; `then` gets the final
    // code, or an error: 1014 after 30 s, 1002 once the connection has ended,
    // or the transport's.
    using ReadinessCompletion = std::function<void(std::optional<quint16> code, const std::optional<platform::Error>& error)>;
    // Every code outside busyCodes ends the poll, failures included, so an empty error does not
    // mean that the camera is ready; the caller must still check the code. With 0x2019 (PTP's
    // Device Busy) as the busy code, the answers 0x2019, 0x2019, 0x2001 end it at the third
    // question with 0x2001, while an answer of 0x2002 would end it at once with 0x2002.
    void pollForDeviceReadyWithBusyCodes(const QList<quint16>& busyCodes, ReadinessCompletion then,
                                         const platform::DispatchQueuePtr& queue);
    void pollForDeviceReadyThen(ReadinessCompletion then, const platform::DispatchQueuePtr& queue);

    // ---- TWLCameraLegacyPropertyAPI
    bool shouldMirrorNonVideoExposureProperties() const override { return false; }
    QList<TWLPropertyIdentifier> knownProperties() const override;
    QVariant valueForProperty(TWLPropertyIdentifier identifier) const override;
    QString localizedDisplayValueForProperty(TWLPropertyIdentifier identifier) const override;
    QString localizedDisplayValueForValue(const QVariant& value, TWLPropertyIdentifier identifier) const override;
    QVariantList validSettableValuesForProperty(TWLPropertyIdentifier identifier) const override;
    std::shared_ptr<TWLPropertyProxy> proxyForProperty(TWLPropertyIdentifier identifier) override;
    QString localizedDisplayNameForProperty(TWLPropertyIdentifier identifier) const override;
    void setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completionCallback) override;
    void setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completionCallback,
                  const platform::DispatchQueuePtr& callbackQueue) override;
    // Keep the returned token: removal needs it together with the same identifier, because
    // observers are stored per identifier. A token from here belongs to the value observers and
    // not to the settable-values observers, which have their own remove call.
    QString observeChangesToProperty(TWLPropertyIdentifier identifier, ValueObserver block) override;
    void removePropertyObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) override;
    QString observeValidSettableValuesForProperty(TWLPropertyIdentifier identifier, SettableValuesObserver block) override;
    void removeSettableValuesObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) override;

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
    // The fields shared with main-queue code have no general lock, so any part of this work that
    // changes them has to be brought to the main queue.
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
    void applyLiveViewStreamOptions(const QVariantMap& options) override;
    void endLiveViewStream() override;
    // Not an override, so it can be called only through a TWLNikonCamera; code holding a base
    // interface has the form without arguments.
    void endLiveViewStream(TWLErrorCompletion completion, const platform::DispatchQueuePtr& callbackQueue);
    void resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& error);
    void updateLiveViewImage();
    void updateLiveViewImageAfterSetDelay();
    bool isSettingUpLiveView() const { return isSettingUpLiveView_; }
    QRectF liveViewImageFrameInAspect() const { return liveViewImageFrameInAspect_; }
    // The image size (0xD1AC) a start asks for.
    static quint64 liveViewImageSize(QList<quint64> settable, bool favorHighFrameRate);
    // One poll every 0.033 s is about 30 a second (1 / 0.033 = 30.3), an upper bound on the frame
    // rate when each poll brings one image.
    static constexpr double liveViewFrameInterval = 0.033;
    static constexpr double notLiveViewTolerance = 10.0;
    void setLiveViewZoomCenterPoint(const QPointF& point, TWLErrorCompletion completionCallback) override;
    // Returns the last stored result and computes nothing; updateAEResultWithCurrentValues is the
    // step that brings it up to date.
    std::shared_ptr<TWLCameraAEResult> autoexposureResult() const override { return autoexposureResult_; }
    // Forwards to knownProperties, so the older and the newer property interfaces report the same
    // list and a change there reaches both.
    QList<TWLPropertyIdentifier> knownPropertyIdentifiers() const override { return knownProperties(); }
    TWLCameraPropertyPtr propertyWithIdentifier(TWLPropertyIdentifier identifier) override;
    QList<TWLCameraPropertyPtr> populatedPropertiesInCategory(TWLPropertyCategory category) override;
    QList<std::shared_ptr<TWLFileStorage>> storageDevices() const override;
    // The answer is null, so callers must test the pointer before reading focus points from it.
    std::shared_ptr<TWLFocusInfo> focusInfo() const override { return nullptr; }
    void setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>& point, TWLErrorCompletion completionCallback) override;
    void touchAFAtPoint(const QPointF& point, TWLErrorCompletion completionCallback) override;
    void engageAutoFocus(TWLErrorCompletion completionCallback) override;
    void disengageAutoFocus(TWLErrorCompletion completionCallback) override;
    void engageShutter(TWLErrorCompletion completionCallback) override;
    void disengageShutter(TWLErrorCompletion completionCallback) override;
    void invokeOneShotShutterExplicitlyEngagingAutoFocus(bool engageAutoFocus, TWLErrorCompletion completionCallback) override;
    QString addCameraInitiatedTransferHandler(TransferHandler handler) override;
    void removeCameraInitiatedTransferHandlerWithToken(const QString& token) override;
    void driveFocusByAmount(TWLFocusDriveAmount amount, TWLFocusDriveDirection direction,
                            TWLErrorCompletion completionCallback) override;
    std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue() const override { return currentVideoTimerValue_; }
    bool isEngagingShutter() const { return isEngagingShutter_; }

    // ---- Shooting and recording (main queue)
    using Operation = std::function<void(TWLErrorCompletion)>;
    static constexpr double oneShotAutoFocusPause = 0.2;
    static constexpr double applicationModeOffTimeout = 3.0;
    // Each operation gets a completion and must call it once: if it never does, the sequence
    // stalls and `then` is not reached. The function is static and keeps no camera alive, so the
    // operations themselves must hold whatever they use until they finish.
    static void executeOperations(QList<Operation> operations, TWLErrorCompletion then);
    void setApplicationModeEnabled(bool enabled, TWLErrorCompletion handler, const platform::DispatchQueuePtr& queue);
    void disableApplicationModeIfNeededWithTimeout(double seconds, TWLErrorCompletion then, const platform::DispatchQueuePtr& queue);
    // The error of a 0xD0A4 value, or none when recording may start.
    static std::optional<platform::Error> movieProhibitionError(quint64 flags);
    void handleVideoRecordingStartedEvent();
    void handleVideoRecordingEndedEvent();
    // Live view frames are a second source of the recording state beside the started and ended
    // events, so the same change can arrive twice and in either order.
    void updateVideoStateFromLiveViewFrame(bool recording, double secondsLeft);
    // The camera, the library's version, its operations and its properties, as UTF-8.
    QByteArray generateDiagnosticsReport() override;
    void startVideoRecording(TWLErrorCompletion completionCallback) override;
    void endVideoRecording(TWLErrorCompletion completionCallback) override;

    // ---- TWLPTPDeviceDelegate
    void deviceDidEncounterConnectionFailure(TWLPTPDevice& device) override;
    void deviceDidGetEvents(TWLPTPDevice& device, const QList<TWLPTPMessage>& events) override;

private:
    // Private, so std::make_shared cannot call it directly; create has to construct the object
    // itself and hand it to a shared_ptr.
    explicit TWLNikonCamera(TWLNikonPTPDevicePtr device);
    static void notAvailable(const TWLErrorCompletion& completion);
    // Static and without arguments, so the list cannot depend on this camera's model or flags.
    static QList<quint32> generateInitialPropertyCodesList();
    // Both collections are shared pointers because the work spans several replies: each step must
    // see the same list of codes and add to the same results after the calling function has
    // returned. Results gather in `loaded`, apart from propertyDescriptionStore_.
    void loadPropertyCodes(std::shared_ptr<QList<quint32>> codes,
                           std::shared_ptr<QHash<quint32, TWLNikonPropertyDescriptionPtr>> loaded, TWLErrorCompletion then);
    // Has no error parameter, so it serves a connection that was made; what it passes on are
    // warnings.
    void finishConnection(const QList<TWLCameraConnectionWarning>& warnings, ConnectionCompletion completion);
    // Functionality and categories follow the connection state and the live-view mode.
    void refreshDerivedState();
    // Change the mode through this method instead of assigning liveViewMode_, because the
    // supported functionality and command categories depend on it and would otherwise go stale.
    void setLiveViewMode(quint8 mode);
    TWLCameraSupportedFunctionality computedSupportedFunctionality() const;
    TWLCameraAvailableCommandCategory computedCommandCategories() const;

    TWLNikonPTPDevicePtr device_;
    // Starts false, so code that runs before this has been worked out takes the path without the
    // extended ISO code.
    bool usesExtendedISOPropertyCode_ = false;
    bool usesLiveViewZoomArea_ = false;
    quint8 liveViewMode_ = 0;
    bool isWaitingForBusyDevice_ = false;
    std::shared_ptr<TWLCameraAEResult> autoexposureResult_;
    QList<quint32> initialPropertyCodesToLoad_;
    QHash<quint32, TWLNikonPropertyDescriptionPtr> propertyDescriptionStore_;
    // Observers in the order they registered, by identifier.
    std::map<quint64, QList<std::pair<QString, ValueObserver>>> valueObserverStore_;
    // The keys are identifiers as 64-bit numbers. Adding an entry to a std::map does not move the
    // others, so a block that registers for another identifier during a notification leaves the
    // list being walked in place; registering for the same identifier changes that very list, so
    // walk a copy.
    std::map<quint64, QList<std::pair<QString, SettableValuesObserver>>> validObserverStore_;
    std::map<quint64, std::shared_ptr<TWLNikonPropertyProxy>> proxyStore_;
    // Members are destroyed in reverse order of declaration, so this goes before the observer and
    // proxy stores above it, which still exist while its destructor runs. Keep it declared after
    // them.
    std::unique_ptr<LegacyPropertyAPIWrapper> propertyAPIWrapper_;
    std::map<quint32, std::shared_ptr<TWLNikonFileStorage>> storageStore_;
    QList<std::pair<QString, TransferHandler>> previewHandlers_;
    QList<std::shared_ptr<TWLCameraInitiatedTransferRequest>> cameraInitiatedTransferFromSDRAMQueue_;
    // Holds the image now with the handlers, separately from those waiting. If three images arrive
    // together, one takes this place and two wait for their turn.
    std::shared_ptr<TWLCameraInitiatedTransferRequest> inProgressTransferFromSDRAM_;
    // Live view (main queue, but for the delivery block, read on the delivery queue).
    bool isSettingUpLiveView_ = false;
    bool decodeLiveViewImages_ = true;
    // Guards the delivery block against being replaced while the delivery queue reads it. Copy the
    // block under the lock and call it after unlocking: std::mutex is not recursive, so a block
    // that ended live view from inside the lock would deadlock. It is mutable so that const
    // methods can lock it too.
    mutable std::mutex frameDeliveryMutex_;
    Delivery frameDelivery_;
    platform::DispatchQueuePtr frameDeliveryQueue_;
    // Kept from the start of live view because the stream may end long after the call that began
    // it has returned.
    TerminationHandler liveViewTerminationHandler_;
    QRectF liveViewImageFrameInAspect_;
    std::shared_ptr<TWLCameraLiveViewAFArea> touchAFArea_;
    // An empty value means that no run of such responses is being timed. Against the 10 s of
    // notLiveViewTolerance, a run that starts at 5 s reaches the limit at 15 s.
    std::optional<platform::Clock::TimePoint> notLiveViewResponseStart_;
    // Shooting.
    bool isEngagingShutter_ = false;
    // Holds one completion at most, so storing a second replaces the first, whose caller would
    // then get no answer. Test it before calling, as calling an empty std::function throws.
    TWLErrorCompletion disengageAfterShutterEngageCallback_;
    std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue_;
    void setCurrentVideoTimerValue(std::shared_ptr<TWLVideoTimerValue> value);
    bool stillsCurrent() const;
    // The readiness poll's outcome as a completion: none for 0x2001.
    void pollThenComplete(const QList<quint16>& busy, std::function<void(std::optional<quint16>, std::optional<platform::Error>)> then);
};

}  // namespace TarnwellCore
