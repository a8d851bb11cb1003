/*
 * Keeps the state of one camera for the code that drives it: a service fixed for the object's life
 * and a PTP device that changes with each session. Values live under numeric keys in
 * propertyStore_, with settable lists, proxies and observers in parallel stores. Callers make the
 * object with create(), connect, and then use the property, live view, focus and video calls. Most
 * state belongs to the main queue; ptpDevice_ and the frame delivery have mutexes, and two flags
 * are atomic. resetInternalState() clears the session's part so that the same object can connect
 * again.
 */
#pragma once
// The camera object of every Canon camera reached over PTP: connection and
// session through RVCanonPTPDevice, functionality by model, command
// categories (the movie switch decides between stills and video), clock,
// the per-identifier property calls kept current by the EOS events, the
// exposure result and the storages. Main thread, like every camera.

#include "TarnwellCore/Canon/PTPIP/RVCanonPTPDevice.h"
#include "TarnwellCore/Canon/RVEOSAEResultPacket.h"
#include "TarnwellCore/Canon/TWLCanonAEResult.h"
#include "TarnwellCore/Core/LegacyPropertyAPIWrapper.h"
#include "TarnwellCore/Core/RVEOSService.h"
#include "TarnwellCore/Core/TWLCameraBase.h"
#include "TarnwellCore/Core/TWLCameraDiagnostics.h"
#include "TarnwellCore/Core/TWLCameraLegacyPropertyAPI.h"
#include "TarnwellCore/Core/TWLPTPCameraInitiatedTransferSourceCamera.h"
#include "TarnwellCore/Core/TWLStorageSlot.h"
#include "TarnwellCore/TransportHelpers/CameraOperationQueue.h"
#include "platform/foundation/DispatchSourceTimer.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QTimeZone>
#include <mutex>

namespace TarnwellCore {

// Declarations are enough here, as these types appear only behind pointers, references and
// template arguments. Code that creates or calls them has to include their own headers.
class LegacyPowerShotFileStorage;
class LegacyPowerShotHTTPServer;
class RVEOSFileStorage;
class RVEOSFileSystemItem;
class RVEOSCameraLiveViewFrame;
class RVEOSFocusInfo;
class TWLCameraInitiatedTransferRequest;
struct RVEOSCameraFileAddedEventPackaging;
class RVEOSPropertyProxy;

// The object has to be owned by a shared pointer: asynchronous steps capture weak_from_this(), and
// the PTP delegate is made from shared_from_this(), which throws without such an owner.
class RVEOSCamera final : public TWLCameraBase,
                          public TWLCameraDiagnostics,
                          public TWLCameraLegacyPropertyAPI,
                          public RVCanonPTPDeviceDelegate,
                          public TWLPTPCameraInitiatedTransferSourceCamera,
                          public std::enable_shared_from_this<RVEOSCamera> {
public:
    // Key in the connect flags. It is read as a boolean, absent means false, and it has no effect
    // on a legacy PowerShot.
    static constexpr const char* syncClockFlag = "TWLConnectionFlagSyncCameraClockToSystemClock";
    // Key in the disconnect flags, read only on the legacy PowerShot path, where the power-off
    // comes after the running service has been stopped.
    static constexpr const char* powerOffFlag = "TWLDisconnectionFlagPowerOffCamera";
    // Also the key in propertyStore_. An entry of any value is taken as video support, and the
    // value 1 as movie mode.
    static constexpr quint32 movieSwitchCode = 0xD1C2;
    // The entry under this code lasts no longer than the session: resetInternalState() removes it
    // and tells the observers of the recording state.
    static constexpr quint32 movieRecordingStatusCode = 0xD1B8;
    static constexpr quint32 captureDestinationCode = 0xD11C;
    // Its raw bytes may arrive before the model is known, so they wait in propertyStore_ until the
    // connection code can turn them into focusInfo_.
    static constexpr quint32 focusInfoCode = 0xD1D3;
    static constexpr int clockBusyRetries = 3;
    static constexpr double clockBusyRetryDelay = 0.1;
    // Seconds a host transfer waits for its card counterpart.
    static constexpr double counterpartCleanupDelay = 10.0;
    static constexpr double touchAutoFocusHold = 2.0;

    // The way to make a camera, as the constructor is private. The object comes back unconnected
    // while the service is still resolving its metadata.
    static std::shared_ptr<RVEOSCamera> create(std::shared_ptr<RVEOSService> service);
    ~RVEOSCamera() override;

    // ---- Identity
    QString friendlyIdentifier() const override;
    QString friendlyDisplayName() const override;
    // Comes from the PTP device once that has its information, and from the service before. It can
    // be null, so check it before use.
    std::shared_ptr<TWLDeviceInfo> deviceInfo() const override;
    std::shared_ptr<TWLCameraDiscoveryService> service() const override { return service_; }
    const std::shared_ptr<RVEOSService>& eosService() const { return service_; }
    TWLCameraFamily cameraFamily() const override { return TWLCameraFamily::Canon; }
    TWLCameraTransport cameraTransport() const override { return service_->transport(); }
    // Any thread: transfers read it on the queues their callers give.
    std::shared_ptr<RVCanonPTPDevice> ptpDevice() const {
        // The caller gets its own shared pointer, so the device stays alive for it even if main
        // replaces or drops the member right afterwards. It can be null.
        std::lock_guard lock(ptpDeviceMutex_);
        return ptpDevice_;
    }
    QString modelString() const;

    // ---- Connection
    void connectWithFlags(const QVariantMap& flags, AuthenticationRequestCallback authenticationRequestCallback,
                          AuthenticationResolvedCallback authenticationResolvedCallback,
                          ConnectionCompletion completionCallback) override;
    // The same as connectWithFlags() with no flags, so the clock isn't synchronised.
    void connectWithAuthenticationRequestCallback(AuthenticationRequestCallback authenticationRequestCallback,
                                                  AuthenticationResolvedCallback authenticationResolvedCallback,
                                                  ConnectionCompletion completionCallback) override;
    // A null queue stands for the main queue, and the completion may be empty. The power-off flag
    // is the only one looked at.
    void disconnectWithFlags(const QVariantMap& flags, TWLErrorCompletion completionCallback,
                             const platform::DispatchQueuePtr& callbackQueue) override;
    void disconnect(TWLErrorCompletion completionCallback, const platform::DispatchQueuePtr& callbackQueue) override;
    // Either authentication callback may be null, but the completion is called unchecked. If a
    // session is already connected, the call succeeds and leaves it as it is.
    void establishPTPSession(AuthenticationRequestCallback authenticationRequestCallback,
                             AuthenticationResolvedCallback authenticationResolvedCallback, TWLErrorCompletion completion);
    // The completion is required and receives no error, even if the device reported one while
    // disconnecting. Once it runs, the device that was torn down is no longer the camera's.
    void tearDownPTPSession(TWLErrorCompletion completion, const platform::DispatchQueuePtr& callbackQueue);

    // ---- Functionality and categories
    void updateAvailableFunctionality();
    // Not a constant for a given model: one bit can follow the live view state, so ask again
    // instead of keeping the answer.
    TWLCameraSupportedFunctionality supportedFunctionality() const override;
    // True only if every asked bit is there. For categories, the similar-looking test below is
    // content with one.
    bool supportsFunctionality(TWLCameraSupportedFunctionality functionality) const override;
    TWLCameraAvailableCommandCategory currentCommandCategories() const override;
    bool currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory category) const override;
    bool supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const override;
    // Unforced, with the completion delivered on the main queue.
    void setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories,
                                     TWLErrorCompletion completionCallback) override;
    // With `force` the change is carried out even if the categories already cover the request;
    // disconnecting relies on that to ask for None. A category the camera can't offer is still
    // refused with an error.
    void setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories, bool force,
                                     TWLErrorCompletion completionCallback, const platform::DispatchQueuePtr& queue);
    // Becomes true only after the camera has reported its movie switch, so before the first events
    // it is false for any model.
    bool cameraSupportsVideoRecording() const;
    bool cameraIsInMovieMode() const;
    // This and the flags below are set by updateAvailableFunctionality() and are false until it
    // has first run. Wherever this one is set, supportsSmartPhoneEVF() is set with it, while the
    // reverse doesn't hold.
    bool requiresSmartPhoneEVF() const { return requiresSmartPhoneEVF_; }
    bool supportsSmartPhoneEVF() const { return supportsSmartPhoneEVF_; }
    bool requiresOnDeviceEVF() const { return requiresOnDeviceEVF_; }
    bool requiresSmallImageLiveViewFlag() const { return requiresSmallImageLiveViewFlag_; }
    bool supportsSmallImageLiveViewFlag() const { return supportsSmallImageLiveViewFlag_; }
    bool requiresLargeImageLiveViewFlagDuringVideoRecording() const { return requiresLargeImageLiveViewFlagDuringVideoRecording_; }
    // When true, and live view isn't streaming, supportedFunctionality() leaves out the 0x100 bit.
    bool remoteControlWithoutLiveViewRequiresFallbackCommands() const {
        return remoteControlWithoutLiveViewRequiresFallbackCommands_;
    }

    // ---- Events (main queue)
    void deviceDidEncounterConnectionFailure(TWLPTPDevice& device) override;
    // Plain PTP events are dropped on purpose of the empty body; the camera's state is fed by the
    // EOS events below.
    void deviceDidGetEvents(TWLPTPDevice&, const QList<TWLPTPMessage>&) override {}
    void deviceDidGetEOSEvents(RVCanonPTPDevice& device, const QList<EOSPTPEvent>& events) override;
    // Can be called with or without a session. It leaves the connection state and the warnings to
    // the caller.
    void resetInternalState();
    // The codes of the records handled so far, in the order they were handled (diagnostics and tests).
    const QList<quint32>& handledEventLog() const { return handledEventLog_; }
    // Holds a value of RVEOSAEResultPacket::Format as an int; Unknown means that no layout has
    // been detected in this session.
    int aePacketFormat() const { return aePacketFormat_; }
    // Completes once: a debounce interval after the last change of the key,
    // or at the time-out (no error when a change was seen, else 1014).
    void waitForChangeToProperty(uint64_t key, double timeout, double debounceInterval, TWLErrorCompletion completion);
    static QVariant objectValueFromRawValue(const QByteArray& raw, quint32 code);
    // The bytes SetDevicePropValueEx carries; none for a code without a byte rule.
    std::optional<QByteArray> rawValueFromObjectValue(const QVariant& value, quint32 code) const;

    // ---- Clock and storages
    void updateClockTo(const QDateTime& date, TWLErrorCompletion completionCallback) override;
    // The first caller passes 0 for the attempts, as the connection code does.
    void updateClockAllowingBusyTo(const QDateTime& date, int attemptsSoFar, TWLErrorCompletion completionCallback);
    // 0xD17D's time-zone index for a standard offset in minutes; -1 when not in the table.
    static int canonTimeZoneIndexForOffsetMinutes(int minutes);
    // The three property writes (code, value bytes) that set the clock to `date` in `zone`.
    static QList<std::pair<quint32, QByteArray>> clockWrites(const QDateTime& date, const QTimeZone& zone);
    QList<std::shared_ptr<TWLFileStorage>> storageDevices() const override;
    void updateStorages(TWLErrorCompletion completion);
    void updateCameraPCHDDStorageCapacity(TWLErrorCompletion completion);

    // ---- Property API
    std::shared_ptr<TWLCameraAEResult> autoexposureResult() const override { return autoexposureResult_; }
    QList<TWLPropertyIdentifier> knownPropertyIdentifiers() const override;
    TWLCameraPropertyPtr propertyWithIdentifier(TWLPropertyIdentifier identifier) override;
    QList<TWLCameraPropertyPtr> populatedPropertiesInCategory(TWLPropertyCategory category) override;
    bool shouldMirrorNonVideoExposureProperties() const override { return true; }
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
    void setValue(const QVariant& value, TWLPropertyIdentifier identifier, bool force,
                  TWLErrorCompletion completionCallback, const platform::DispatchQueuePtr& callbackQueue);
    QString observeChangesToProperty(TWLPropertyIdentifier identifier, ValueObserver block) override;
    void removePropertyObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) override;
    QString observeValidSettableValuesForProperty(TWLPropertyIdentifier identifier, SettableValuesObserver block) override;
    void removeSettableValuesObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) override;
    quint32 eosCodeForIdentifier(uint64_t identifier) const;

    // ---- Live view (main queue; frames on the delivery queue)
    static constexpr quint32 evfOutputDeviceCode = 0xD1B0;
    static constexpr double notReadyRetryDelay = 0.033;
    void beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                         TerminationHandler terminationHandler) override;
    void beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                         const QVariantMap& options, TerminationHandler terminationHandler) override;
    void applyLiveViewStreamOptions(const QVariantMap& options) override;
    void endLiveViewStream() override;
    void endLiveViewStream(TWLErrorCompletion callback, const platform::DispatchQueuePtr& callbackQueue);
    void setLiveViewEnabled(bool enabled, bool favourHighFrameRate, TWLErrorCompletion callback,
                            const platform::DispatchQueuePtr& callbackQueue);
    void setLiveViewZoomCenterPoint(const QPointF& center, TWLErrorCompletion completionCallback) override;
    void setLiveViewZoomLevel(const QVariant& value, const platform::DispatchQueuePtr& completionQueue,
                              TWLErrorCompletion completionCallback);
    void resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& error);
    QRectF liveViewZoomPreviewRect() const { return liveViewZoomPreviewRect_; }
    QSizeF liveViewAspect() const { return liveViewAspect_; }
    // An atomic load, so the flag can be read off the main queue without a lock.
    bool decodeLiveViewImages() const { return decodeLiveViewImages_.load(); }
    // The value written to 0xD1B0 to switch the output on or off.
    quint32 evfOutputValue(bool enabled, bool favourHighFrameRate) const;

    // ---- Video (main queue)
    static constexpr double movieSwitchTimeout = 3.0;
    static constexpr double movieSwitchDebounce = 0.5;
    static constexpr double videoTimerInterval = 0.25;
    std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue() const override { return currentVideoTimerValue_; }
    bool isRecordingVideo() const override;
    bool cameraCanSoftwareSwitchToMovieMode() const;
    bool didForceMovieMode() const { return didForceMovieMode_; }
    void startVideoRecording(TWLErrorCompletion completionCallback) override;
    void endVideoRecording(TWLErrorCompletion completionCallback) override;
    void handleMovieRecordingStatusChanged(const QVariant& from, const QVariant& to);
    void didStartVideoRecording();
    void didStopVideoRecording();

    // ---- Diagnostics
    QByteArray generateDiagnosticsReport() override;
    static QString stringOrEmpty(const std::optional<QString>& string) { return string.value_or(QString()); }

    // ---- Focus and shutter (main queue)
    std::shared_ptr<TWLFocusInfo> focusInfo() const override;
    void setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>& point, TWLErrorCompletion completionCallback) override;
    void touchAFAtPoint(const QPointF& point, TWLErrorCompletion completionCallback) override;
    void engageAutoFocus(TWLErrorCompletion completionCallback) override;
    void disengageAutoFocus(TWLErrorCompletion completionCallback) override;
    void engageShutter(TWLErrorCompletion completionCallback) override;
    void disengageShutter(TWLErrorCompletion completionCallback) override;
    void performFocuslessHalfPress(TWLErrorCompletion completionCallback);
    void releaseHalfPress(TWLErrorCompletion completionCallback);
    void invokeOneShotShutterExplicitlyEngagingAutoFocus(bool engageAutoFocus,
                                                         TWLErrorCompletion completionCallback) override;
    void driveFocusByAmount(TWLFocusDriveAmount amount, TWLFocusDriveDirection direction,
                            TWLErrorCompletion completionCallback) override;
    using Step = std::function<void(TWLErrorCompletion)>;
    static void executeSteps(QList<Step> steps, TWLErrorCompletion then);
    bool shutterIncludedHalfPress() const { return shutterIncludedHalfPress_; }
    bool shutterReleaseShouldReleaseAutofocus() const { return shutterReleaseShouldReleaseAutofocus_; }
    bool shutterRequiredFocuslessHalfPress() const { return shutterRequiredFocuslessHalfPress_; }

    // ---- Camera-initiated transfers (main queue)
    QString addCameraInitiatedTransferHandler(TransferHandler handler) override;
    void removeCameraInitiatedTransferHandlerWithToken(const QString& token) override;
    void handleCameraInitiatedTransferDidComplete(const std::shared_ptr<TWLCameraInitiatedTransferRequest>& request) override;
    bool cameraInitiatedTransferIsValid(const TWLCameraInitiatedTransferRequest& request) override;
    void handleTransferRequestEventForHandle(quint32 handle, quint32 fileSize, quint16 format);
    void handleNewFilesystemObjectForShotPreview(const std::shared_ptr<RVEOSFileSystemItem>& item);
    void handleNewFilesystemObjectForLegacyPowerShotPreview(const RVEOSCameraFileAddedEventPackaging& packaging);
    // Counts the queue only. Transfers still held for their counterpart are in the two maps below
    // and don't show up here.
    qsizetype pendingCameraInitiatedTransfers() const { return cameraInitatedTransferQueue_.size(); }

protected:
    // Gives the announcing code a strong reference, so an observer that lets go of the last other
    // one can't destroy the camera halfway through. Locking the weak pointer yields null during
    // construction and destruction, where shared_from_this() would throw.
    std::shared_ptr<const void> retainDuringAnnouncement() const override { return weak_from_this().lock(); }

private:
    explicit RVEOSCamera(std::shared_ptr<RVEOSService> service);
    void connectNonLegacyCamera(const QVariantMap& flags, AuthenticationRequestCallback request,
                                AuthenticationResolvedCallback resolved, ConnectionCompletion completion);
    // The last step of a non-legacy connection. A storage error doesn't stop it: the state becomes
    // Connected and the error is handed on.
    void finishConnection(std::optional<platform::Error> storageError, ConnectionCompletion completion);
    void connectLegacyPowerShotCamera(ConnectionCompletion completion);
    // Despite its name it is used for other cameras too, after a connection failure, because it
    // also sets the state to NotConnected.
    void dropLegacyPowerShot();
    void disconnectLegacyPowerShotCamera(const QVariantMap& flags, TWLErrorCompletion completion,
                                         const platform::DispatchQueuePtr& queue);
    void setLegacyCommandCategories(TWLCameraAvailableCommandCategory categories, TWLErrorCompletion completion,
                                    const platform::DispatchQueuePtr& queue);
    // Stops at most one service, which is enough because only one is started at a time. `then`
    // runs on the given queue and gets the error of the stop, if any.
    void stopCurrentLegacyPowerShotMode(const QString& host, TWLErrorCompletion then, const platform::DispatchQueuePtr& queue);
    // Comes down to the movie switch: a request with the video bit enters video mode and one
    // without it leaves that mode.
    void setNonLegacyCommandCategories(TWLCameraAvailableCommandCategory categories, TWLErrorCompletion completion,
                                       const platform::DispatchQueuePtr& queue);
    void enterVideoMode(TWLErrorCompletion completion);
    void exitVideoMode(TWLErrorCompletion completion);
    void switchMovieMode(bool on, TWLErrorCompletion completion);
    void runMovieModeSwitch(bool on, TWLErrorCompletion completion);
    void startVideoRecordingTimer();
    void stopVideoRecordingTimer();
    void updateVideoRecordingTimer();
    void setCurrentVideoTimerValue(std::shared_ptr<TWLVideoTimerValue> value);
    // Call it after anything the categories are derived from has changed, such as the connection
    // state. It is cheap to call too often, as an unchanged value goes no further.
    void announceCategoriesIfChanged();

    // Events
    void handlePropertyChangeEvent(const EOSPTPEvent& event);
    void handleAvailableListChangedEvent(const EOSPTPEvent& event);
    void finishSettableList(uint64_t key, const QVariantList& list);
    void handleImminentShutdownEvent(const EOSPTPEvent& event);
    void handleAEResultEvent(const EOSPTPEvent& event);
    void handleTransferRequestEvent(const EOSPTPEvent& event);
    void handleObjectAddedEvents(quint32 code, const QList<const EOSPTPEvent*>& events);
    void distributeObjectAddedEvents(const QMap<quint32, QList<RVEOSCameraFileAddedEventPackaging>>& byStorage,
                                     const QList<RVEOSCameraFileAddedEventPackaging>& files);
    void handleObjectRemovedEvents(const QList<const EOSPTPEvent*>& events);
    void handleObjectInfoChangeEvent(const EOSPTPEvent& event);
    void handleObjectContentChangedEvent(const EOSPTPEvent& event);

    // Live view
    void updateLiveViewImageFavouringHighFramerate(bool favourHighFrameRate);
    void updateLiveViewImageAfterSetDelay(bool favourHighFrameRate);
    void updatePropertiesDerivedFromLiveViewFrame(const std::shared_ptr<RVEOSCameraLiveViewFrame>& frame);
    void failLiveView(const platform::Error& error);
    Delivery frameDelivery() const;
    void setFrameDelivery(Delivery delivery);

    // Transfers
    using TransferPtr = std::shared_ptr<TWLCameraInitiatedTransferRequest>;
    void handleTransferRequestExpectingCounterpart(const TransferPtr& transfer, quint16 format);
    void tidyupCounterpartStorageFromTimer();
    void enqueueCameraInitiatedTransfer(const TransferPtr& transfer);
    void pumpTransferQueue();
    void deliverTransferRequestToHandlers(const TransferPtr& transfer);
    int64_t imageDestination();
    void storeAndNotify(uint64_t key, const QVariant& value);
    void notifyValueObservers(uint64_t key);
    void notifySettableObservers(uint64_t key);

    // Clock and storages
    void writeClockStep(const QList<std::pair<quint32, QByteArray>>& writes, int index, TWLErrorCompletion completion);
    void createStorageInstance(quint32 storageId, TWLStorageSlot slot,
                               std::function<void(std::optional<platform::Error>, std::shared_ptr<RVEOSFileStorage>)> callback);

    // Set by the constructor, not replaced in the connection code, and used without null checks.
    std::shared_ptr<RVEOSService> service_;
    // Written on main only, under the mutex; main reads it without.
    void setPTPDevice(std::shared_ptr<RVCanonPTPDevice> device);
    // Mutable so that the const getter can lock it.
    mutable std::mutex ptpDeviceMutex_;
    // Null without a session. A non-null device may still be connecting, so code that needs a
    // session also asks connected().
    std::shared_ptr<RVCanonPTPDevice> ptpDevice_;
    // Present from the start of a legacy connection until it is dropped. While it is set, the
    // categories come from its running services and not from the connection state.
    std::shared_ptr<LegacyPowerShotHTTPServer> powerShotHttpDevice_;
    // Set only when the server offers remote file access. It is created and released between the
    // change notifications for the storage devices.
    std::shared_ptr<LegacyPowerShotFileStorage> legacyPowerShotStorage_;
    // Filled in by create() and not by the constructor, as it needs weak pointers to the finished
    // object.
    std::unique_ptr<LegacyPropertyAPIWrapper> propertyAPIWrapper_;
    std::shared_ptr<CameraOperationQueue> filesystemOperationQueue_;
    // The bits computed from model and device information, without the two that
    // supportedFunctionality() adds on reading.
    uint64_t storedFunctionality_ = 0;
    bool requiresOnDeviceEVF_ = false;
    bool requiresSmartPhoneEVF_ = false;
    bool supportsSmartPhoneEVF_ = false;
    bool requiresSmallImageLiveViewFlag_ = false;
    bool requiresLargeImageLiveViewFlagDuringVideoRecording_ = false;
    bool supportsSmallImageLiveViewFlag_ = false;
    bool remoteControlWithoutLiveViewRequiresFallbackCommands_ = false;
    bool didForceMovieMode_ = false;
    // The last value announced, kept to suppress repeats. It may lag behind
    // currentCommandCategories() until the next announcement.
    TWLCameraAvailableCommandCategory announcedCategories_ = TWLCameraAvailableCommandCategory::None;

    // The keys are 64 bits wide, and the 32-bit property codes are used as they are. A missing
    // entry means that the camera hasn't reported the value, which some callers distinguish from a
    // value of 0.
    QHash<uint64_t, QVariant> propertyStore_;
    QHash<uint64_t, QVariantList> settableValuesStore_;
    QHash<uint64_t, std::shared_ptr<RVEOSPropertyProxy>> proxyStore_;
    // Observers are grouped by property and then by token, so the token handed out when observing
    // is what removes a single one. The store below has the same shape for settable lists.
    QHash<uint64_t, QMap<QString, ValueObserver>> valueObserverStore_;
    QHash<uint64_t, QMap<QString, SettableValuesObserver>> validObserverStore_;
    QSet<quint32> knownPTPPropertyCodes_;
    QMap<quint32, std::shared_ptr<RVEOSFileStorage>> storageStore_;
    std::shared_ptr<TWLCanonAEResult> autoexposureResult_;
    // Carried from one exposure record to the next, because not every record can reveal its own
    // layout. A new session starts again from Unknown.
    int aePacketFormat_ = RVEOSAEResultPacket::Unknown;
    QList<quint32> handledEventLog_;

    // These three remember how the shutter was pressed, so that the release can undo the same
    // steps. A reset sets them to false, since a press doesn't outlive its session.
    bool shutterIncludedHalfPress_ = false;
    bool shutterReleaseShouldReleaseAutofocus_ = false;
    bool shutterRequiredFocuslessHalfPress_ = false;
    QMap<QString, TransferHandler> previewHandlers_;
    QList<TransferPtr> cameraInitatedTransferQueue_;
    // Transfers waiting for the other half of a pair, by a 16-bit key; the second map holds the
    // opposite side. Both are emptied on a reset, along with the clean-up timer.
    QMap<quint16, QList<TransferPtr>> transferRequestCounterpartHoldHostTransfers_;
    QMap<quint16, QList<TransferPtr>> transferRequestCounterpartHoldStorageTransfers_;
    platform::DispatchSourceTimerPtr transferCounterpartCleanupTimer_;

    // Delivery happens off the main queue, so the callback is shared between threads. Its getter
    // returns a copy, which lets a caller run it without holding the lock.
    mutable std::mutex frameDeliveryMutex_;
    Delivery frameDelivery_;
    platform::DispatchQueuePtr frameDeliveryQueue_;
    TerminationHandler liveViewTerminationHandler_;
    std::atomic<bool> decodeLiveViewImages_{true};
    QRectF liveViewZoomPreviewRect_;
    QSizeF liveViewAspect_;
    // Null until focus information has been decoded, which while connecting happens only if the
    // model supports choosing AF points.
    std::shared_ptr<RVEOSFocusInfo> focusInfo_;

    std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue_;
    platform::DispatchSourceTimerPtr videoTimer_;
    std::optional<platform::Clock::TimePoint> videoTimerStartDate_;
    // Atomic so that it can be read from other threads. A reset clears it together with the stored
    // recording status, between the same pair of change calls.
    std::atomic<bool> recordingVideo_{false};
};

}  // namespace TarnwellCore
