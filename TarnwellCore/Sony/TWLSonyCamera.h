/*
 * Keeps a local picture of one networked camera and turns calls on it into JSON requests. State
 * comes back mostly through the getEvent loop: each answer goes to handleEvents, whose handlers
 * fill the property stores, the status fields and the drive-mode state, then tell observers. Work
 * that needs a camera API not offered yet waits in a table that the next API list event empties.
 * Generation counters tie a running loop or a pending mode change to the connection or change it
 * began with. The fields are meant for the main queue, apart from the small group under
 * streamSideLock_.
 */
#pragma once
// A Sony Wi-Fi camera driven over its HTTP JSON-RPC API: connection in nine
// steps with a heartbeat on Wi-Fi changes, the getEvent long poll, camera
// functions, the property model with the drive-mode pseudo property, focus
// and shutter with postview transfers, HTTP live view and the card.
// Everything runs on the main queue; completions that a call answers at
// once are still delivered later, on their queue.

#include "TarnwellCore/Core/TWLCameraBase.h"
#include "TarnwellCore/Core/TWLCameraDiagnostics.h"
#include "TarnwellCore/Core/TWLCameraLegacyPropertyAPI.h"
#include "TarnwellCore/Core/TWLHTTPCameraInitiatedTransferSourceCamera.h"
#include "TarnwellCore/Sony/TWLSonyDriveModePseudoProperty.h"
#include "TarnwellCore/Sony/TWLSonyLiveViewStreamerDelegate.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSizeF>
#include <QUrl>
#include <atomic>
#include <mutex>

namespace TarnwellCore {

class LegacyPropertyAPIWrapper;
class LiveViewStreamAdapter;
class TWLSonyDiscoveredDeviceInfo;
class TWLSonyFileStorage;
class TWLSonyLiveViewStreamer;

// Must be owned by a shared_ptr, because weakSelf() gets its pointer from enable_shared_from_this.
// The class is also its own stream delegate, so live view frames and failures come back to it
// directly.
class TWLSonyCamera : public TWLCameraBase,
                      public TWLCameraLegacyPropertyAPI,
                      public TWLCameraDiagnostics,
                      public TWLHTTPCameraInitiatedTransferSourceCamera,
                      public TWLSonyLiveViewStreamerDelegate,
                      public std::enable_shared_from_this<TWLSonyCamera> {
public:
    using Step = std::function<void(TWLErrorCompletion done)>;

    static constexpr double heartbeatTimeout = 2.0;
    static constexpr double apiWaitTimeout = 8.0;
    static constexpr double cameraFunctionWaitTimeout = 10.0;
    static constexpr double cancelHalfPressWaitTimeout = 5.0;
    // Pause before the event loop polls again after a failure. A request that merely timed out is
    // repeated without this pause.
    static constexpr double eventRetryDelay = 0.25;
    // A camera's exposure-compensation range gives at most this many values.
    static constexpr qint64 maximumExposureCompensationValues = 100;
    static constexpr const char* StorageDevicesObservedKeys = "storageDevices";

    // The way to make a camera, since the constructor is private. weak_from_this() is still empty
    // while a constructor runs, so work that hands weakSelf() to a callback has to start after
    // construction.
    static std::shared_ptr<TWLSonyCamera> create(const std::shared_ptr<TWLSonyDiscoveredDeviceInfo>& deviceInfo);
    // Has to be defined where LegacyPropertyAPIWrapper is a complete type, because
    // propertyAPIWrapper_ is a unique_ptr to a class that is only declared here.
    ~TWLSonyCamera() override;

    // --- TWLCameraCore
    QString friendlyIdentifier() const override;
    std::shared_ptr<TWLDeviceInfo> deviceInfo() const override;
    std::shared_ptr<TWLCameraDiscoveryService> service() const override;
    // Gives the concrete type, through which httpHandler() and its list of available APIs can be
    // reached.
    std::shared_ptr<TWLSonyDiscoveredDeviceInfo> sonyDeviceInfo() const { return deviceInfo_; }
    TWLCameraFamily cameraFamily() const override { return TWLCameraFamily::Sony; }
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
    TWLCameraAvailableCommandCategory currentCommandCategories() const override;
    bool supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const override;
    void setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories, TWLErrorCompletion completionCallback) override;
    QVariant valueForKey(const QString& key) const override;

    // Connection helpers.
    void executeConnectionSteps(QList<Step> steps, TWLErrorCompletion then);
    void resetNetworkState();
    void startWatchingForDisconnection();
    void stopWatchingForDisconnection();
    void performDisconnectableHeartBeat();
    void executeRequests(QList<QJsonObject> requests, const QString& service, const platform::DispatchQueuePtr& queue,
                         TWLErrorCompletion then);

    // --- camera functions
    void setCameraAPIEnabled(bool enabled, TWLErrorCompletion callback, const platform::DispatchQueuePtr& callbackQueue);
    // The camera reports the outcome as a cameraFunctionResult event, and that handler calls
    // finishModeChange. The event loop therefore has to be running for the result to be heard.
    void setMode(unsigned mode, TWLErrorCompletion completion);
    // While this is 1, a cameraFunctionResult event also makes the storages update their loaded
    // folders.
    unsigned currentMode() const { return currentMode_; }

    // --- events
    void getEventsWithLongPoll(bool longPoll, bool allowRepeating, TWLErrorCompletion callback,
                               const platform::DispatchQueuePtr& callbackQueue);
    // Takes the result array of one getEvent answer. An element may be the event object itself or
    // an array whose first item is the event.
    void handleEvents(const QJsonArray& events);
    // Runs the completion with no error once the named API is available, or with Timeout when the
    // time is up first. The name must match the camera's spelling exactly, and a null completion
    // makes the call do nothing.
    void waitForCameraApiToBecomeAvailable(const QString& api, double timeout, TWLErrorCompletion then);
    // Works from the stored property values, so call it after a batch of exposure events has been
    // stored, not between them.
    void updateAEResultWithCurrentValues();
    // Not a request, despite its name: it returns the version string that is sent with getEvent
    // requests, "1.0" to begin with.
    QString getEventVersion() const { return getEventVersion_; }
    // Separate from the APIs the camera offers at this moment. API waits look at the list held by
    // httpHandler(), not at this one.
    QStringList supportedCameraApiNames() const { return supportedCameraApiNames_; }
    // Empty until a status event has arrived. The status handler counts an empty value both as
    // post-processing and as idle.
    QString cameraStatus() const { return cameraStatus_; }
    // Zero means that the camera offers no exposure compensation at present. Other values lie
    // between 1 and 1000.
    unsigned lastKnownEvStep() const { return lastKnownEvStep_; }
    // Invalid until the camera has reported a colour temperature above zero. A later answer
    // without one keeps the last value.
    QVariant lastKnownWBKelvin() const { return lastKnownWBKelvin_; }

    // --- properties
    static QString sonyPropertyFromUniversalProperty(TWLPropertyIdentifier identifier);
    // Unknown names give an empty optional here, whereas the conversions to universal modes below
    // return a plain number and need notFound for that case.
    static std::optional<TWLPropertyIdentifier> universalPropertyFromSonyProperty(const QString& name);
    static std::optional<QString> sonyAutoExposureModeFromUniversalAutoExposureMode(qint64 mode);
    // Returns notFound for a name it does not know. handleModeEvent relies on this to drop such
    // candidates.
    static qint64 universalAutoExposureModeFromSonyAutoExposureMode(const QString& name);
    static std::optional<QString> sonyFocusModeFromUniversalFocusMode(qint64 mode);
    // Same contract as the exposure mode conversion: test the result against notFound before using
    // it as a mode.
    static qint64 universalFocusModeFromSonyFocusMode(const QString& name);
    // None for a universal value without a row.
    static std::optional<QString> sonyWhiteBalanceFromUniversalWhiteBalance(qint64 whiteBalance);
    static qint64 universalWhiteBalanceFromSonyWhiteBalance(const QString& name);
    // Marks a missing value in plain integer results. Zero could not serve, since it is a real
    // value, for example the fullest battery level. It can also turn up as a stored property
    // value, so readers of battery level or modes must expect it.
    static constexpr qint64 notFound = std::numeric_limits<qint64>::max();

    // An absent list and an empty one are different arguments. The battery handler passes nullopt
    // because it has no choices to report, while the exposure handlers pass a list even when no
    // candidate could be read.
    void updateProperty(TWLPropertyIdentifier identifier, const QVariant& value, const std::optional<QVariantList>& validValues);
    // For values that are kept outside updateProperty, such as the drive mode, whose handler has
    // to send the notice itself.
    void notifyObserversOfChangeToValueOfProperty(TWLPropertyIdentifier identifier);
    // The drive-mode handler calls this before the value notice, so an observer of the value
    // already finds the new choices announced.
    void notifyObserversOfChangeToValidValuesOfProperty(TWLPropertyIdentifier identifier);
    // Returns a reference into the camera, so it must not outlive it, and its content changes as
    // drive-mode events come in.
    const TWLSonyDriveModePseudoProperty& driveModePseudoProperty() const { return driveModePseudoProperty_; }

    // --- TWLCameraLegacyPropertyAPI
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
    QString observeChangesToProperty(TWLPropertyIdentifier identifier, ValueObserver block) override;
    // Needs the same identifier that was used to observe, because observers are filed by property
    // first and by token second.
    void removePropertyObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) override;
    // The observer also runs on availableApiList events, for five of the properties. It then gets
    // an empty list if the camera does not offer the setter at the moment, although the known
    // values stay stored.
    QString observeValidSettableValuesForProperty(TWLPropertyIdentifier identifier, SettableValuesObserver block) override;
    void removeSettableValuesObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) override;

    // --- TWLCameraProperties
    void updateClockTo(const QDateTime& date, TWLErrorCompletion completionCallback) override;
    std::shared_ptr<TWLCameraAEResult> autoexposureResult() const override { return autoexposureResult_; }
    // Forwards to knownProperties() so that the older and the newer property interface report the
    // same set.
    QList<TWLPropertyIdentifier> knownPropertyIdentifiers() const override { return knownProperties(); }
    TWLCameraPropertyPtr propertyWithIdentifier(TWLPropertyIdentifier identifier) override;
    QList<TWLCameraPropertyPtr> populatedPropertiesInCategory(TWLPropertyCategory category) override;

    // --- TWLCameraFileSystem
    QList<std::shared_ptr<TWLFileStorage>> storageDevices() const override;

    // --- TWLCameraFocusAndShutter
    std::shared_ptr<TWLFocusInfo> focusInfo() const override { return nullptr; }
    void setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>& point, TWLErrorCompletion completionCallback) override;
    bool supportsTouchAF() const override;
    void touchAFAtPoint(const QPointF& point, TWLErrorCompletion completionCallback) override;
    void engageAutoFocus(TWLErrorCompletion completionCallback) override;
    void disengageAutoFocus(TWLErrorCompletion completionCallback) override;
    void engageShutter(TWLErrorCompletion completionCallback) override;
    // Can be put off until the next API list event: with disengageShutterOnNextAPIChangedEvent_
    // set, that event calls this again with the kept completion.
    void disengageShutter(TWLErrorCompletion completionCallback) override;
    void invokeOneShotShutterExplicitlyEngagingAutoFocus(bool engageAutoFocus, TWLErrorCompletion completionCallback) override;
    QString addCameraInitiatedTransferHandler(TransferHandler handler) override;
    void removeCameraInitiatedTransferHandlerWithToken(const QString& token) override;
    void driveFocusByAmount(TWLFocusDriveAmount amount, TWLFocusDriveDirection direction,
                            TWLErrorCompletion completionCallback) override;
    // Reached from takePicture and contShooting events as well as from the shutter code. The event
    // path passes on only non-empty text that parses as a valid URL.
    void handleShotPreviewURL(const QUrl& url);
    std::shared_ptr<TWLCameraInitiatedTransferRequest> lastInitiatedTransfer() const override { return lastInitiatedTransfer_; }

    // --- TWLCameraVideoRecording
    void startVideoRecording(TWLErrorCompletion completionCallback) override;
    void endVideoRecording(TWLErrorCompletion completionCallback) override;
    std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue() const override { return nullptr; }

    // --- TWLCameraDiagnostics
    QByteArray generateDiagnosticsReport() override;

    // --- TWLCameraLiveView
    void beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                         TerminationHandler terminationHandler) override;
    void beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                         const QVariantMap& options, TerminationHandler terminationHandler) override;
    // The full form with forceRecreation. The status handler passes true to rebuild a stream that
    // the camera stopped, reusing the consumer's delivery, queue and termination handler.
    void beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                         bool forceRecreation, const QVariantMap& options, TerminationHandler terminationHandler);
    void applyLiveViewStreamOptions(const QVariantMap& options) override;
    void endLiveViewStream() override;
    void endLiveViewStream(TWLErrorCompletion callback);
    void setLiveViewZoomCenterPoint(const QPointF& center, TWLErrorCompletion completionCallback) override;
    void resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& error);
    QSizeF lastLiveViewFrameSize() const { return lastLiveViewFrameSize_; }
    bool streamShouldProcessFrame(TWLSonyLiveViewStreamer& stream) override;
    void streamDidReceiveFrame(TWLSonyLiveViewStreamer& stream, const std::shared_ptr<TWLSonyLiveViewFrame>& frame) override;
    void streamDidFailWithError(TWLSonyLiveViewStreamer& stream, const platform::Error& error) override;

private:
    // The camera's log lines name the camera, whichever of its files writes them.
    static constexpr const char* cameraLogSource = "TWLSonyCamera";
    explicit TWLSonyCamera(std::shared_ptr<TWLSonyDiscoveredDeviceInfo> deviceInfo);
    void setupPropertyWrapper();
    // Callbacks of requests and timers capture this and lock it when they run, so a pending one
    // does not keep the camera alive and does nothing once it is gone.
    std::weak_ptr<TWLSonyCamera> weakSelf() { return weak_from_this(); }
    // The callback must check both arguments before reading the response. getEvents passes no
    // timeout of its own, so the default applies to long polls too.
    void sendCameraRequest(const QJsonObject& request, std::function<void(const std::optional<platform::Error>&,
                                                                          const std::optional<QJsonObject>&)> callback,
                           double timeout = 10.0);

    // Connection steps.
    Step applicationInfoStep();
    Step cameraFunctionStep();
    Step methodTypesStep();
    Step driveModeStep();
    Step storageStep();
    void fetchStorage(TWLErrorCompletion done);

    // Events.
    void handleCameraStatusEvent(const QJsonObject& event);
    // Serves ISO, shutter speed and aperture, with the JSON field names passed in. Any other
    // identifier would be converted as an aperture.
    void handleExposureValueEvent(TWLPropertyIdentifier identifier, const QJsonObject& event, const char* currentKey,
                                  const char* candidatesKey);
    // Serves exposure mode and focus mode. Every identifier except AutoExposureMode is converted
    // as a focus mode.
    void handleModeEvent(TWLPropertyIdentifier identifier, const QJsonObject& event, const char* currentKey,
                         const char* candidatesKey);
    void handleAvailableAPIsEvent(const QJsonObject& event);
    void handleBatteryInfoEvent(const QJsonObject& event);
    void handleCameraFunctionChangeEvent(const QJsonObject& event);
    void handleDriveModeEvent(const QJsonObject& event);
    void handleCameraExposureCompensationEvent(const QJsonObject& event);
    void handleCameraWhiteBalanceEvent(const QJsonObject& event);
    void handleStillCaptureURL(const QString& url);
    // Runs the completions waiting for this API name. Calling it for a name without waiters is
    // harmless, which lets the event handler go through the whole available list.
    void releaseAPIWaiters(const QString& api);

    // Shutter.
    void handleShotAnswer(const std::optional<platform::Error>& error, const std::optional<QJsonObject>& response,
                          TWLErrorCompletion callback);
    void waitForStillCapture(TWLErrorCompletion callback);
    // actTakePicture or awaitTakePicture, answered as a shot.
    void sendShotRequest(const QJsonObject& request, TWLErrorCompletion callback);
    void handleShotPreviewURLInShutterResponse(const std::optional<QJsonObject>& response);

    // Live view.
    void startLiveView(bool sized, Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue, bool forceRecreation,
                       const QVariantMap& options, TerminationHandler terminationHandler);
    void setStorageDevicesValue(QList<std::shared_ptr<TWLSonyFileStorage>> storages);
    // Set the result through this and not through the field, because it wraps the write in the
    // change notices for observers.
    void setAutoexposureResult(std::shared_ptr<TWLCameraAEResult> result);
    void setContentsTransferFlags(bool failure, bool success);
    void setCurrentMode(unsigned mode);
    // The generation names the mode change that is being settled, so an answer can be matched with
    // the change it belongs to. The event handler passes the current one.
    void finishModeChange(quint64 generation, const std::optional<platform::Error>& error);
    // Carries the generation the loop was started with through each repeat. The public form reads
    // the counter once, at the start.
    void getEvents(bool longPoll, bool allowRepeating, TWLErrorCompletion callback, platform::DispatchQueuePtr callbackQueue,
                   quint64 generation);

    std::shared_ptr<TWLSonyDiscoveredDeviceInfo> deviceInfo_;
    // Works as a pair with shutterDisengageCallbackBlock_: the flag asks for the release and the
    // block holds the completion to hand over.
    bool disengageShutterOnNextAPIChangedEvent_ = false;
    bool encounteredContentsTransferFailure_ = false;
    bool hasHadSuccessfulContentsTransfer_ = false;
    // What the camera reports, as opposed to liveViewStreamActive(), which is this side's view.
    // When the two disagree after post-processing, the stream is started again.
    bool liveViewRunningInCamera_ = false;
    std::shared_ptr<TWLCameraInitiatedTransferRequest> lastInitiatedTransfer_;
    // Moved out when the put-off release is carried out, so that one completion cannot be handed
    // over twice.
    TWLErrorCompletion shutterDisengageCallbackBlock_;
    QString getEventVersion_ = QStringLiteral("1.0");
    unsigned lastKnownEvStep_ = 0;
    QVariant lastKnownWBKelvin_;
    std::shared_ptr<TWLCameraAEResult> autoexposureResult_;
    std::shared_ptr<TWLSonyLiveViewStreamer> liveViewStream_;
    // Its deliveryQueue() is read again when the stream is rebuilt, so it must still be set while
    // live view counts as active.
    std::shared_ptr<LiveViewStreamAdapter> liveViewStreamAdapter_;
    // Kept together with the termination handler so that the stream can be rebuilt without asking
    // the consumer.
    Delivery liveViewDelivery_;
    TerminationHandler liveViewTerminationHandler_;
    // Holds the concrete storage type, since updateLoadedFolders() is called on these after a mode
    // change.
    QList<std::shared_ptr<TWLSonyFileStorage>> shadowStorageDevices_;
    unsigned currentMode_ = 0;
    unsigned modeBeforeSwitch_ = 0;
    TWLErrorCompletion pendingModeChangeCallbackBlock_;
    quint64 modeChangeGeneration_ = 0;
    platform::Clock::TimerId modeChangeTimer_ = 0;  // the camera's answer to a mode change is due
    // A running loop compares its own number with this before each request. Changing it makes the
    // older loop stop there with NotConnected, even if a new connection is already up.
    quint64 eventLoopGeneration_ = 0;
    QString cameraStatus_;
    QStringList supportedCameraApiNames_;
    TWLSonyDriveModePseudoProperty driveModePseudoProperty_;
    struct Waiter {
        TWLErrorCompletion block;
        // Not a time but the waiter's id, taken from waiterCounter_. The timeout looks for it to
        // find its own entry.
        quint64 expires;
        platform::Clock::TimerId timer = 0;
    };
    // Waiters by API name, in the order they were added. A released name can stay behind with an
    // empty list, so finding the key does not mean that somebody is waiting.
    QHash<QString, QList<Waiter>> pendingApiAvailabilityCallbacks_;
    // Raised before use, so ids begin at 1, and shared by all API names, so no two waiters get the
    // same one.
    quint64 waiterCounter_ = 0;
    // Keyed by rawValue() of the property identifier, as are the stores that follow.
    QHash<quint64, QVariant> propertyValueStore_;
    // Holds the last choices the camera named, even while it does not let the property be set. A
    // white balance event without a fresh list reuses what is here.
    QHash<quint64, QVariantList> propertyValidValuesStore_;
    QHash<quint64, std::shared_ptr<TWLPropertyProxy>> propertyProxyStore_;
    QHash<quint64, QMap<QString, ValueObserver>> valueObserverStore_;
    QHash<quint64, QMap<QString, SettableValuesObserver>> validObserverStore_;
    QMap<QString, TransferHandler> previewHandlers_;
    platform::NotificationCenter::Token reachabilityObserver_;
    std::unique_ptr<LegacyPropertyAPIWrapper> propertyAPIWrapper_;
    QSizeF lastLiveViewFrameSize_;
    // What the stream reader's threads see of the adapter.
    void setStreamSideAdapter(std::shared_ptr<LiveViewStreamAdapter> adapter, std::shared_ptr<std::atomic<bool>> waiting);
    // Guards the two fields below it, which the reader's threads use in place of the main queue's
    // liveViewStreamAdapter_.
    std::mutex streamSideLock_;
    std::shared_ptr<LiveViewStreamAdapter> streamSideAdapter_;
    // Shared and atomic, so a thread that has copied the pointer can go on using the flag without
    // the lock, even after the stream has been replaced.
    std::shared_ptr<std::atomic<bool>> streamSideFrameWaiting_;
};

}  // namespace TarnwellCore
