/*
 * Binds one camera's device connection, live view streamer and storage queue to the generic camera
 * interfaces it implements. Callers enter through the overrides and get an optional error back,
 * where an empty one means success. Commands leave through the device; its events, property
 * changes and capabilities come back through the delegate methods, as do the streamer's failures.
 * New focus and shutter work is refused unless the stills-shooting category is current, so the
 * category switch has to come first. Touch AF also needs the AF geometry. Nearly all fields belong
 * to the main queue; the live view adapter is the exception and has its own mutex.
 */
#pragma once
// The camera object of a Fujifilm camera over Wi-Fi PTP/IP: identity, the
// connection and its warm-up, the two command categories (remote shooting,
// file browsing) and the property writes that switch between them, the
// generic property read and write, the step runner, live view on the second
// stream, the card-slot storages, focus and shutter. State lives on the main
// queue; later work holds the camera weakly.

#include "TarnwellCore/Core/LegacyPropertyAPIWrapper.h"
#include "TarnwellCore/Core/TWLCameraBase.h"
#include "TarnwellCore/Core/TWLCameraDiagnostics.h"
#include "TarnwellCore/Core/TWLCameraLegacyPropertyAPI.h"
#include "TarnwellCore/Fuji/LiveView/FujiAFGeometry.h"
#include "TarnwellCore/Fuji/LiveView/FujiLiveViewStreamer.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPIPDevice.h"
#include "TarnwellCore/Fuji/Values/FujiPropertyValue.h"
#include "Exvara/TWLUniversalExposurePropertyValue.h"

#include <QPointF>
#include <map>

namespace TarnwellCore {

// Forward declarations are enough here because these types appear only behind pointers. A source
// file that creates, dereferences or compares the contents of one must include its full header.
class TWLLegacyPropertyProxy;
class FujiService;
class FujiStorageDevice;
class FujiStorageOperationQueue;
class LiveViewStreamAdapter;
class TWLFileSystemFolderItem;

// Must be owned by a shared_ptr: the focus and shutter code calls shared_from_this() and
// weak_from_this() for its callbacks. A command's own handler may hold the camera strongly until
// the answer arrives, while delayed and queued work holds it weakly and has to cope with finding
// it gone.
class FujiCamera : public TWLCameraBase,
                   public TWLCameraLegacyPropertyAPI,
                   public TWLCameraDiagnostics,
                   public FujiPTPIPDeviceDelegate,
                   public FujiLiveViewStreamerDelegate,
                   public std::enable_shared_from_this<FujiCamera> {
public:
    using CommandStepCompletion = std::function<void(const std::optional<platform::Error>&)>;
    // One step of a command sequence: calls its completion exactly once.
    using FujiCommandStep = std::function<void(const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done)>;
    using DataCallback = std::function<void(const std::optional<QByteArray>& data)>;

    static constexpr quint16 switchPreparationValue = 6;
    static constexpr quint16 remoteShootingOperationMode = 5;
    static constexpr quint16 fileBrowsingOperationMode = 11;
    static constexpr quint32 remoteShootingStateValue = 0x0002000A;
    static constexpr quint32 fileBrowsingStateValue = 0x00020002;
    static constexpr quint32 terminateOpenCaptureParameter = 8;
    // Passed to asyncAfter between an accepted AF command and its release. A touch that arrives
    // during this wait is not sent; it becomes the one pending touch and starts after the release.
    static constexpr double touchAFReleaseDelay = 2.0;

    static std::shared_ptr<FujiCamera> create(const std::shared_ptr<FujiService>& service);
    // Makes cameras for discovered Fujifilm services.
    static void registerCameraMaker();

    // These four return references to the camera's own pointers. Work that may outlive the camera
    // should copy the shared_ptr, or take a weak_ptr from it, instead of keeping the reference.
    const std::shared_ptr<FujiPTPIPDevice>& device() const { return device_; }
    const std::shared_ptr<FujiService>& fujiService() const { return fujiService_; }
    const std::shared_ptr<FujiLiveViewStreamer>& liveViewStreamer() const { return liveViewStreamer_; }
    const std::shared_ptr<FujiStorageOperationQueue>& storageQueue() const { return storageQueue_; }
    bool isEqual(const FujiCamera& other) const;
    void setSupportedFunctionalityValue(TWLCameraSupportedFunctionality f) { setSupportedFunctionality(f); }

    // ---- For the Fuji parts (main queue)
    void getPropertyData(quint16 code, DataCallback callback);
    void setPropertyData(quint16 code, const QByteArray& data, TWLErrorCompletion callback);
    // Each step starts on the main queue; the first error ends the run.
    void runCommandSteps(QList<FujiCommandStep> steps, TWLErrorCompletion callback);
    // A command's outcome: the transport's error, 1011 without a response,
    // the response code's error unless it is OK.
    static std::optional<platform::Error> commandResult(const std::optional<platform::Error>& error,
                                                        const std::optional<TWLPTPMessage>& response);
    void setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories, bool force, TWLErrorCompletion callback);
    LegacyPropertyAPIWrapper& propertyAPIWrapper();

    // ---- Live view (main queue)
    void beginStream(Delivery delivery, platform::DispatchQueuePtr deliveryQueue, bool skipApertureUpdate,
                     const std::optional<QVariantMap>& options, TerminationHandler terminationHandler,
                     TWLErrorCompletion requestCompletion);
    void endStream(bool closeStream, TWLErrorCompletion callback);
    void handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& error);
    bool liveViewRunningWithoutAdapter() const { return liveViewRunningWithoutAdapter_; }

    // ---- Storages (main queue)
    void updateStorages(const std::optional<QByteArray>& slotData, std::function<void()> callback);
    // Empty means that no storage is current, which differs from a storage whose id is 0, so test
    // the optional itself before using the number.
    std::optional<quint8> currentStorageId() const { return currentStorageId_; }
    void setCurrentStorageId(std::optional<quint8> id) { currentStorageId_ = id; }
    std::shared_ptr<FujiStorageDevice> storageWithId(quint8 id) const;
    // Loaded folders list themselves again (after a switch to file browsing).
    void refreshLoadedFolders();
    // The root folder of a new storage.
    std::shared_ptr<TWLFileSystemFolderItem> makeRootFolder(const std::shared_ptr<FujiStorageDevice>& storage);

    // ---- Properties (main queue)
    static constexpr double exposureChangeTimeout = 5.0;
    static constexpr int apertureSweepNudges = 30;
    // This is the live map, not a snapshot. Read it on the main queue and do not hold the
    // reference or an iterator over work that may change the store.
    const std::map<quint16, FujiPropertyValue>& propertyStore() const { return propertyStore_; }
    void setPropertyStoreValue(quint16 code, quint32 raw);
    void setUpFixedPropertyValues(bool connected);
    // Both directions return an optional, so a caller must handle a code or identifier without a
    // counterpart.
    static std::optional<TWLPropertyIdentifier> propertyIdentifierForFujiPropertyCode(quint16 code);
    static std::optional<quint16> fujiPropertyCodeFor(TWLPropertyIdentifier identifier);
    // Applies one batch of reported values.
    void applyPropertyChanges(const std::map<quint16, quint32>& changes);
    void notifyPropertyObservers(TWLPropertyIdentifier identifier);
    void notifySettableValueObservers(TWLPropertyIdentifier identifier);
    void setSettableValues(const QVariantList& values, TWLPropertyIdentifier identifier);
    void removeSettableValues(TWLPropertyIdentifier identifier);
    // The returned token is the handle for removeEventListener. A listener that captures the
    // camera strongly would form a cycle, since the camera stores the function.
    QString addEventListener(std::function<void()> listener);
    void removeEventListener(const QString& token);
    qsizetype eventListenerCount() const { return eventListeners_.size(); }
    void setAutoexposureResult(std::shared_ptr<TWLCameraAEResult> result);
    // The capabilities payload: valid values and the AF grid.
    void applyCapabilitiesPayload(const QByteArray& payload);
    // Exposure by nudging (one change at a time) and the aperture sweep.
    void setExposureProperty(const std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>& target, quint16 operation,
                             bool invertOrder, TWLErrorCompletion callback, platform::DispatchQueuePtr callbackQueue);
    void sendNudges(quint16 operation, QList<quint32> parameters, int count, platform::DispatchQueuePtr queue,
                    TWLErrorCompletion completion);
    void updateAvailableApertureValues(bool force, TWLErrorCompletion completion);
    // Nudges for a stops difference, in thirds.
    static int nudgeCount(const Exvara::TWLExposureStops& difference);

    // ---- Focus (main queue)
    void touchAF(const QPointF& point, bool releaseAf, TWLErrorCompletion callback);
    // Ends the touch AF in progress and then starts the pending touch, if there is one. Without a
    // touch in progress it sends nothing and reports success, so calling it twice does no harm.
    void releaseAutoFocus(TWLErrorCompletion callback);
    // Takes the packed form that afPointValue makes. A value equal to the last one is dropped, so
    // the streamer hears only of changes.
    void noteAfPointFromCameraState(quint32 value);
    // Passing an empty aspect or an empty maximum turns touch AF off: touchAF then answers
    // NotAvailable until both are present again. The streamer receives the same pair, so both
    // sides work from one grid.
    void setAFGeometry(std::optional<FujiAFAspect> aspect, std::optional<FujiAFMaxAreas> maxAreas);
    // The area last reported by the camera. A touch does not write it, so it can differ from the
    // point just asked for until the next report.
    std::optional<FujiAFArea> currentAFArea() const { return currentAFArea_; }
    // Stays true from the moment the AF command is issued until that command fails or the release
    // is answered. During a half press that lasts until disengageAutoFocus.
    bool performingTouchAf() const { return performingTouchAf_; }
    // The raw point of the last touch that was started, before clamping to the grid and whether or
    // not the command succeeded. engageAutoFocus aims here again.
    std::optional<QPointF> lastTouchAfPoint() const { return lastTouchAfPoint_; }
    // Packs the area into four bytes, from the top: aspect width, aspect height, x, y. Area 3,5 in
    // ratio 4:3 gives 0x04030305.
    static quint32 afPointValue(const FujiAFArea& area);
    // Inverse of afPointValue: 0x04030305 gives x 3, y 5 and ratio 4:3. It checks no ranges, so a
    // zero byte comes out as a zero coordinate or ratio part.
    static FujiAFArea afArea(quint32 afPointValue);
    static QString description(const FujiAFArea& area);

    // ---- TWLCameraCore
    QString friendlyIdentifier() const override;
    std::shared_ptr<TWLDeviceInfo> deviceInfo() const override;
    std::shared_ptr<TWLCameraDiscoveryService> service() const override;
    TWLCameraFamily cameraFamily() const override { return TWLCameraFamily::Fuji; }
    TWLCameraTransport cameraTransport() const override { return TWLCameraTransport::Network; }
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
    // True when every bit asked for is current (so for none).
    bool currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory category) const override;
    void setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories,
                                     TWLErrorCompletion completionCallback) override;

    // ---- TWLCameraLiveView
    void beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                         TerminationHandler terminationHandler) override;
    void beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                         const QVariantMap& options, TerminationHandler terminationHandler) override;
    void applyLiveViewStreamOptions(const QVariantMap& options) override;
    void endLiveViewStream() override;
    void setLiveViewZoomCenterPoint(const QPointF& center, TWLErrorCompletion completionCallback) override;

    // ---- TWLCameraFileSystem
    QList<std::shared_ptr<TWLFileStorage>> storageDevices() const override;

    // ---- TWLCameraFocusAndShutter
    std::shared_ptr<TWLFocusInfo> focusInfo() const override { return nullptr; }
    // Says only that the feature exists. A single touch can still fail with
    // IncorrectCommandCategory, or with NotAvailable while the AF geometry is unset.
    bool supportsTouchAF() const override { return true; }
    // Has no implementation for this camera family and answers NotAvailable for any point;
    // touchAFAtPoint is the way to choose where to focus.
    void setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>& point, TWLErrorCompletion completionCallback) override;
    // The point is in AF grid units, 1 to maxX and 1 to maxY, not a fraction of the picture. On
    // success the callback comes after the delayed release has been answered, not when the AF
    // command is accepted.
    void touchAFAtPoint(const QPointF& point, TWLErrorCompletion completionCallback) override;
    // Half press: runs touch AF without the timed release, at the last touched point or the middle
    // of the grid. Pair it with disengageAutoFocus, since touches made in between only wait.
    void engageAutoFocus(TWLErrorCompletion completionCallback) override;
    // Reports success at once when autofocus is not engaged, so it can be called as plain cleanup.
    void disengageAutoFocus(TWLErrorCompletion completionCallback) override;
    // Sends the capture command itself, so one engage is one shot. A second call before
    // disengageShutter reports success without taking another picture.
    void engageShutter(TWLErrorCompletion completionCallback) override;
    // Changes local state only and sends nothing. It has to run after each shot, or the next
    // engageShutter would do nothing.
    void disengageShutter(TWLErrorCompletion completionCallback) override;
    // Takes one picture inside a device command group. With the flag set, autofocus is engaged
    // first and released at the end; without it, the autofocus state is left alone.
    void invokeOneShotShutterExplicitlyEngagingAutoFocus(bool engageAutoFocus, TWLErrorCompletion completionCallback) override;
    // Keep the returned token, because it is the only key by which the handler can be removed.
    QString addCameraInitiatedTransferHandler(TransferHandler handler) override;
    void removeCameraInitiatedTransferHandlerWithToken(const QString& token) override;
    void driveFocusByAmount(TWLFocusDriveAmount amount, TWLFocusDriveDirection direction,
                            TWLErrorCompletion completionCallback) override;

    // ---- TWLCameraVideoRecording: not available
    std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue() const override { return nullptr; }
    void startVideoRecording(TWLErrorCompletion completionCallback) override;
    void endVideoRecording(TWLErrorCompletion completionCallback) override;

    // ---- TWLCameraProperties
    void updateClockTo(const QDateTime& date, TWLErrorCompletion completionCallback) override;
    std::shared_ptr<TWLCameraAEResult> autoexposureResult() const override { return autoexposureResult_; }
    // Forwards to the legacy API's list, so both property interfaces name the same properties.
    QList<TWLPropertyIdentifier> knownPropertyIdentifiers() const override { return knownProperties(); }
    TWLCameraPropertyPtr propertyWithIdentifier(TWLPropertyIdentifier identifier) override;
    QList<TWLCameraPropertyPtr> populatedPropertiesInCategory(TWLPropertyCategory category) override;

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
    // The token is needed together with the same identifier for removal, because observers are
    // stored per property.
    QString observeChangesToProperty(TWLPropertyIdentifier identifier, ValueObserver block) override;
    void removePropertyObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) override;
    QString observeValidSettableValuesForProperty(TWLPropertyIdentifier identifier, SettableValuesObserver block) override;
    void removeSettableValuesObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) override;

    // ---- TWLCameraDiagnostics
    QByteArray generateDiagnosticsReport() override;

    // ---- Device and streamer delegates
    void deviceDidEncounterConnectionFailure(TWLPTPDevice& device) override;
    void deviceDidGetEvents(TWLPTPDevice& device, const QList<TWLPTPMessage>& events) override;
    void deviceDidReceivePropertyChanges(FujiPTPIPDevice& device, const std::map<quint16, quint32>& changes) override;
    std::optional<platform::Error> deviceDidReceiveCapabilitiesPayload(FujiPTPIPDevice& device,
                                                                      const QByteArray& payload) override;
    // Called from the streamer's queue. It returns shared ownership, so the adapter stays valid
    // for the caller even if the main queue detaches it in the meantime.
    std::shared_ptr<LiveViewStreamAdapter> liveViewStreamAdapter() override;
    void liveViewStreamerDidFail(const platform::Error& error) override;

protected:
    // Whoever holds the result keeps the camera alive. weak_from_this().lock() gives null when no
    // shared_ptr owns the camera, for example during destruction, where shared_from_this() would
    // throw.
    std::shared_ptr<const void> retainDuringAnnouncement() const override { return weak_from_this().lock(); }

private:
    // Private so that a camera is made through create(). Inside the constructor shared_from_this()
    // does not work yet, so anything that needs it must wait until the shared_ptr exists.
    explicit FujiCamera(std::shared_ptr<FujiService> service);
    void connect(const QVariantMap& flags, AuthenticationRequestCallback request, AuthenticationResolvedCallback resolved,
                 ConnectionCompletion completion);
    void finishConnection(const QVariantMap& flags, ConnectionCompletion completion);
    void handleConnectionFailure();
    QList<FujiCommandStep> stepsForCategories(TWLCameraAvailableCommandCategory categories);
    void addWarmUpWarning(TWLCameraConnectionWarningCategory category);
    void setLiveViewAdapter(std::shared_ptr<LiveViewStreamAdapter> adapter);
    void detachLiveViewAdapter();
    void sendCommand(quint16 code, QList<quint32> parameters, TWLErrorCompletion callback);
    // Takes the pending touch out and calls it. With superseded true it only answers its caller
    // with success; with false it starts the touch. Does nothing when no touch is pending.
    void runPendingTouchAf(bool superseded);

    std::shared_ptr<FujiService> fujiService_;
    std::shared_ptr<FujiPTPIPDevice> device_;
    // The AF methods use this without a null check, so it must be set before geometry or camera
    // state reaches them.
    std::shared_ptr<FujiLiveViewStreamer> liveViewStreamer_;
    std::shared_ptr<FujiStorageOperationQueue> storageQueue_;
    QList<TWLCameraConnectionWarning> warmUpWarnings_;

    // Live view.
    bool liveViewRunningWithoutAdapter_ = false;
    mutable std::mutex adapterMutex_;  // the streamer reads the adapter on its own queue
    // Touch this only with adapterMutex_ held, on the main queue too, since the streamer may be
    // reading it at the same time.
    std::shared_ptr<LiveViewStreamAdapter> liveViewAdapter_;
    TerminationHandler liveViewTerminationHandler_;

    // Focus and shutter.
    std::optional<QPointF> lastTouchAfPoint_;
    // Holds one touch at most. A newer touch replaces it after the older caller has been answered,
    // so a burst of touches ends at the latest point instead of replaying each one.
    std::function<void(bool superseded)> pendingTouchAfOperation_;
    // Gate for touch AF. Clear it before running the pending touch; otherwise that touch would
    // find the gate closed and queue itself again.
    bool performingTouchAf_ = false;
    QList<std::pair<QString, TransferHandler>> cameraInitiatedTransferStorage_;
    std::optional<FujiAFArea> currentAFArea_;
    // This and maxAFAreas_ are set together by setAFGeometry. The aspect goes into the packed
    // command value, the maximum bounds the coordinates, so a touch needs both.
    std::optional<FujiAFAspect> currentAFAspectRatio_;
    std::optional<FujiAFMaxAreas> maxAFAreas_;

    // Storages.
    std::map<quint8, std::shared_ptr<FujiStorageDevice>> storagesById_;
    std::optional<quint8> currentStorageId_;

    // Properties.
    struct ExposureChange {
        std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue> target;
        quint16 operation;
        bool invertOrder;
        TWLErrorCompletion callback;
        platform::DispatchQueuePtr callbackQueue;
    };
    void startExposureChange();
    void finishExposureChange(const std::optional<platform::Error>& error);
    void runExposureChange(const ExposureChange& change, TWLErrorCompletion finish);

    std::unique_ptr<LegacyPropertyAPIWrapper> propertyAPIWrapper_;
    void announceKnownProperties(const std::function<void()>& change);
    std::shared_ptr<TWLCameraAEResult> autoexposureResult_;
    std::map<quint16, FujiPropertyValue> propertyStore_;
    std::map<TWLPropertyIdentifier, std::shared_ptr<TWLLegacyPropertyProxy>> propertyProxyStore_;
    std::map<TWLPropertyIdentifier, QVariant> universalBackupPropertyStore_;
    std::map<TWLPropertyIdentifier, QVariantList> universalSettableValueStore_;
    // Optional, so that a list not yet made can be told from a list that is empty.
    std::optional<QList<TWLPropertyIdentifier>> knownCameraPropertyIdentifiers_;
    // Pairs of token and observer in a list keep the order of registration, which a map keyed by
    // token would lose.
    std::map<TWLPropertyIdentifier, QList<std::pair<QString, ValueObserver>>> propertyObservers_;
    std::map<TWLPropertyIdentifier, QList<std::pair<QString, SettableValuesObserver>>> settableValueObservers_;
    QList<std::pair<QString, std::function<void()>>> eventListeners_;
    // Each entry carries its own callback and callback queue, so a waiting change can still be
    // answered to the caller who asked for it.
    QList<ExposureChange> exposurePropertySetQueue_;
};

using FujiCameraPtr = std::shared_ptr<FujiCamera>;

}  // namespace TarnwellCore
