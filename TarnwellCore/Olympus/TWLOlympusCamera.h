/*
 * Declares the object through which a camera is connected, read, set and triggered, and keeps the
 * state those jobs share. Property reads draw on two stores: descriptions the camera reported,
 * keyed by its own names, and values given to setDerivedValue(), which win when both hold an
 * identifier. The current mode ties the parts together, since setValue() is refused outside
 * recording and updateAllProperties() asks for that mode first. The property wrapper and the
 * proxies are built from shared_from_this(), so a shared pointer has to own the camera before they
 * are requested.
 */
#pragma once
// The camera object of one Olympus Wi-Fi camera: every command is a CGI
// request through the camera's own request handler. Connection runs a fixed
// list of steps, one after another; the camera's mode ("rec", "shutter",
// "play") decides the command category; card work goes through the slot
// queue. Everything runs on the main queue.

#include "TarnwellCore/Core/LegacyPropertyAPIWrapper.h"
#include "TarnwellCore/Core/TWLCameraBase.h"
#include "TarnwellCore/Core/TWLCameraDiagnostics.h"
#include "TarnwellCore/Core/TWLCameraLegacyPropertyAPI.h"
#include "TarnwellCore/Core/TWLHTTPCameraInitiatedTransferSourceCamera.h"
#include "TarnwellCore/Olympus/LiveView/TWLOlympusLiveViewStreamer.h"
#include "TarnwellCore/Olympus/Properties/TWLOlympusPropertyDescription.h"
#include "TarnwellCore/Olympus/TWLOlympusRequestHandler.h"
#include "TarnwellCore/Olympus/TWLOlympusSlotOperationQueue.h"
#include "TarnwellCore/Olympus/TWLOlympusWords.h"
#include "platform/foundation/NotificationCenter.h"

#include <QDateTime>
#include <QMap>
#include <QPointF>
#include <map>
#include <mutex>

namespace platform {
class DispatchSourceTimer;
}

namespace TarnwellCore {

// Declarations are enough for these four, because the class holds them through shared pointers,
// which may be declared for an incomplete type. Code that looks inside one has to include its
// header.
class TWLOlympusService;
class TWLOlympusDeviceInfo;
class TWLOlympusFileStorage;
class LiveViewStreamAdapter;

class TWLOlympusCamera : public TWLCameraBase,
                         public TWLCameraLegacyPropertyAPI,
                         public TWLCameraDiagnostics,
                         public TWLHTTPCameraInitiatedTransferSourceCamera,
                         public TWLOlympusLiveViewStreamerDelegate,
                         public std::enable_shared_from_this<TWLOlympusCamera> {
public:
    using ErrorCallback = std::function<void(const std::optional<platform::Error>& error)>;
    // An operation calls its completion exactly once.
    using Operation = std::function<void(ErrorCallback completion)>;

    static constexpr double heartbeatTimeout = 2.0;
    static constexpr double disconnectionRequestTimeout = 10.0;
    // How long a wait for a mode may last before it fails with 1014.
    static constexpr double modeWaitTimeout = 30.0;

    // The constructor is private, so cameras are made here and come out owned by a shared pointer.
    // weak_from_this() and shared_from_this() depend on that owner: without one the first is empty
    // and the second throws.
    static std::shared_ptr<TWLOlympusCamera> create(const std::shared_ptr<TWLOlympusService>& service);
    ~TWLOlympusCamera() override;
    // Makes the service's cameras of this class.
    static void registerCameraMaker();

    const std::shared_ptr<TWLOlympusService>& olympusService() const { return service_; }
    // Can be null, so test it before use, as the diagnostics report does. The caller shares
    // ownership, and its copy stays valid even if the camera takes another one later.
    std::shared_ptr<const TWLOlympusDeviceInfo> olympusDeviceInfo() const { return deviceInfo_; }
    TWLOlympusRequestHandler& requestHandler() { return *requestHandler_; }
    // Can be empty. An empty optional is unequal to every mode word, so setValue() then answers
    // IncorrectCommandCategory, just as it does in a wrong mode.
    const std::optional<QString>& currentMode() const { return currentMode_; }
    const std::optional<QString>& playbackSlotAtConnect() const { return playbackSlotAtConnect_; }
    // A reference to the live map. updateAllProperties() replaces the whole content and a
    // successful set edits an entry, so take a copy before keeping it or before walking it while
    // observers may run.
    const QMap<QString, TWLOlympusPropertyDescription>& properties() const { return properties_; }
    bool isEqual(const TWLOlympusCamera& other) const;

    // ---- Steps, modes and the clock (main queue)
    // The first error ends the list and reaches `then` on the main queue; an
    // empty list answers at once.
    void executeOperations(QList<Operation> operations, const platform::DispatchQueuePtr& queue, ErrorCallback then);
    void executeOperations(QList<Operation> operations, ErrorCallback then);
    void setMode(const QString& mode, ErrorCallback callback);
    // Runs `then` once the camera is in the mode (at once when it is), or
    // with 1014 when no switch to it came within `modeWaitTimeout`.
    void waitForMode(const QString& mode, ErrorCallback then);
    void setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories, bool force,
                                     TWLErrorCompletion completionCallback);
    void updateClockTo(const QDateTime& date, bool force, TWLErrorCompletion callback);
    // "+0530", "-0330", "+0000" for an offset from GMT in seconds.
    static QString timeZoneDifference(int offsetSeconds);
    void resetNetworkState();
    void startWatchingForDisconnection();
    void stopWatchingForDisconnection();
    void performDisconnectableHeartBeat();

    // ---- Slot queue (main queue)
    void enqueueOperationForStorageSlot(TWLOlympusSlotOperationQueue::Operation operation, int64_t slot);
    // Goes through slotQueue_ without a test, as slotOperationRunning() does, so the queue has to
    // exist before either is called.
    int64_t lockedSlot() const { return slotQueue_->lockedSlot(); }
    bool slotOperationRunning() const { return slotQueue_->isRunning(); }

    // ---- Properties
    const TWLOlympusPropertyDescription* propertyDescriptionForIdentifier(TWLPropertyIdentifier identifier) const;
    // Switches to recording, requests the description list, swaps it in as a whole, and tells the
    // observers of each described property before the callback runs. A reply that cannot be parsed
    // leaves the old descriptions in place and gives the callback an error.
    void updateAllProperties(ErrorCallback callback);
    // Decides from property 9 which of exposure compensation, shutter speed and focal value offer
    // settable values. Pass false when the caller tells the observers itself, as
    // updateAllProperties() does for each name; pass true when nothing else will, as after a set.
    void updatePropertiesDependantOnAEMode(bool notify);
    // Translates the camera's own name into its universal identifier and hands that to the
    // universal variant, which calls the observers. A name the camera did not describe is ignored.
    void handleValueForOlympusPropertyNameChanged(const QString& name);
    void handleValueForUniversalPropertyChanged(TWLPropertyIdentifier identifier);
    void handleValidSettableValuesForOlympusPropertyNameChanged(const QString& name);
    void handleValidSettableValuesForUniversalPropertyChanged(TWLPropertyIdentifier identifier);
    // A value the camera reports itself (power source, battery, lens, ...).
    void setDerivedValue(TWLPropertyIdentifier identifier, const QVariant& value);

    // ---- Live view, focus and shots (main queue)
    // The callback runs on the queue, the main queue when none is given.
    void endLiveViewStream(TWLErrorCompletion callback, const platform::DispatchQueuePtr& callbackQueue);
    void resetLiveViewState(TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& error);
    // "X-Y_WxH"; any other shape gives the empty rectangle.
    static QRectF rectFromActiveFrameValue(const QString& value);
    void invokeOneShotShutterInShutterMode(TWLErrorCompletion completionCallback);
    void updatePropertiesFromLiveViewFrame(const TWLOlympusLiveViewFrame& frame);
    void queueStateOfLiveViewFrame(const std::shared_ptr<TWLOlympusLiveViewFrame>& frame);
    std::shared_ptr<TWLCameraAEResult> aeResultForAEMode(uint64_t aeMode, const TWLOlympusLiveViewFrame& frame) const;
    std::optional<QPointF> lastTouchAfPoint() const { return lastTouchAfPoint_; }
    uint64_t waitingForShotPreviewState() const { return waitingForShotPreviewState_; }
    const std::shared_ptr<TWLOlympusLiveViewStreamer>& liveViewStreamer() const { return liveViewStreamer_; }
    std::shared_ptr<TWLCameraInitiatedTransferRequest> lastInitiatedTransfer() const override { return lastInitiatedTransfer_; }

    // ---- Streamer delegate (its threads)
    bool streamerShouldProcessFrame(TWLOlympusLiveViewStreamer& streamer) override;
    // Arrives on the streamer's threads, while the live view state below belongs to the main
    // queue. Work on that state has to move there first; only the adapter has a mutex of its own.
    void streamerDidReceiveFrame(TWLOlympusLiveViewStreamer& streamer, const std::shared_ptr<TWLOlympusLiveViewFrame>& frame) override;
    void streamerDidFailWithError(TWLOlympusLiveViewStreamer& streamer, const platform::Error& error) override;

    // ---- TWLCameraCore
    QString friendlyIdentifier() const override;
    std::shared_ptr<TWLDeviceInfo> deviceInfo() const override;
    std::shared_ptr<TWLCameraDiscoveryService> service() const override;
    TWLCameraFamily cameraFamily() const override { return TWLCameraFamily::Olympus; }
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
    bool currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory category) const override;
    bool supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const override;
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
    const QList<std::shared_ptr<TWLOlympusFileStorage>>& olympusStorageDevices() const { return storageDevices_; }

    // ---- TWLCameraFocusAndShutter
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

    // ---- TWLCameraVideoRecording: not offered
    std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue() const override { return nullptr; }
    void startVideoRecording(TWLErrorCompletion completionCallback) override;
    void endVideoRecording(TWLErrorCompletion completionCallback) override;

    // ---- TWLCameraProperties
    void updateClockTo(const QDateTime& date, TWLErrorCompletion completionCallback) override;
    std::shared_ptr<TWLCameraAEResult> autoexposureResult() const override { return autoexposureResult_; }
    // Forwards to the legacy list, so both property interfaces report the same identifiers. For
    // that reason announceKnownProperties() raises notices for two keys around a single change.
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
    // A null callbackQueue means the main queue, and a null completion is accepted. Refusals and
    // errors are posted to the queue; a success is delivered directly when the reply already runs
    // on it.
    void setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completionCallback,
                  const platform::DispatchQueuePtr& callbackQueue) override;
    // Registering does not call the observer, so read valueForProperty() for the starting value.
    // Keep the returned token: removal needs it together with the same identifier, and it works
    // only for this kind of observer.
    QString observeChangesToProperty(TWLPropertyIdentifier identifier, ValueObserver block) override;
    void removePropertyObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) override;
    QString observeValidSettableValuesForProperty(TWLPropertyIdentifier identifier, SettableValuesObserver block) override;
    void removeSettableValuesObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) override;

    // ---- TWLCameraDiagnostics
    QByteArray generateDiagnosticsReport() override;

protected:
    // Lends a strong reference for the length of an announcement, so an observer that drops the
    // last outside owner cannot destroy the camera in the middle of it. Locking the weak pointer
    // gives null when there is no owner, as during construction, where shared_from_this() would
    // throw.
    std::shared_ptr<const void> retainDuringAnnouncement() const override { return weak_from_this().lock(); }

private:
    explicit TWLOlympusCamera(std::shared_ptr<TWLOlympusService> service);
    void connect(const QVariantMap& flags, ConnectionCompletion completion);
    // The warnings sit behind a shared pointer, because the steps can run after this call has
    // returned and need one common list that outlives it.
    QList<Operation> connectionOperations(const QVariantMap& flags, uint64_t attempt,
                                          std::shared_ptr<QList<TWLCameraConnectionWarning>> warnings);
    void makeStorageDevices();
    void setStorageDevices(const QList<std::shared_ptr<TWLOlympusFileStorage>>& storages);
    void setCurrentMode(const QString& mode);
    void announceKnownProperties(const std::function<void()>& change);
    LegacyPropertyAPIWrapper& propertyAPIWrapper();
    bool hasEndpoint(const QString& name) const;
    // The body stays empty for a plain query, such as the one for the description list; setValue()
    // fills it with the XML that carries the new value.
    void performRequest(const QString& endpoint, const TWLOlympusRequestHandler::Parameters& parameters,
                        TWLOlympusRequestHandler::Callback callback, const QByteArray& body = {});

    const std::shared_ptr<TWLOlympusService> service_;
    std::shared_ptr<const TWLOlympusDeviceInfo> deviceInfo_;
    const std::unique_ptr<TWLOlympusRequestHandler> requestHandler_;
    QList<std::shared_ptr<TWLOlympusFileStorage>> storageDevices_;
    // Keyed by the camera's property name. A QMap keeps its keys sorted, so the known identifiers
    // and the lines of the diagnostics report come out in name order, whatever order the camera
    // listed them in.
    QMap<QString, TWLOlympusPropertyDescription> properties_;
    std::optional<QString> currentMode_;
    std::optional<QString> playbackSlotAtConnect_;
    // Several callers can wait for one mode, so each mode maps to a list. The number beside each
    // callback tells the waiters apart, which the callbacks cannot do themselves, since
    // std::function objects cannot be compared with each other.
    std::map<QString, QList<std::pair<uint64_t, ErrorCallback>>> modeSwitchBlocks_;
    std::map<uint64_t, std::shared_ptr<platform::DispatchSourceTimer>> modeWaitTimers_;
    uint64_t modeWaits_ = 0;
    std::optional<platform::NotificationCenter::Token> reachabilityObserver_;
    // The running connection: its number and completion; a reset ends it.
    uint64_t connectionAttempts_ = 0;
    uint64_t runningAttempt_ = 0;
    ConnectionCompletion runningCompletion_;
    std::shared_ptr<TWLOlympusSlotOperationQueue> slotQueue_;
    std::shared_ptr<TWLCameraAEResult> autoexposureResult_;

    // Live view and shots (main queue, but for the adapter).
    std::shared_ptr<TWLOlympusLiveViewStreamer> liveViewStreamer_;
    TerminationHandler liveViewTerminationHandler_;
    mutable std::mutex adapterMutex_;  // the streamer reads the adapter on its own queues
    std::shared_ptr<LiveViewStreamAdapter> liveViewAdapter_;
    std::optional<QPointF> lastTouchAfPoint_;
    uint64_t waitingForShotPreviewState_ = 0;
    std::shared_ptr<TWLCameraInitiatedTransferRequest> lastInitiatedTransfer_;
    QList<std::pair<QString, TransferHandler>> previewHandlers_;
    void setLiveViewAdapter(std::shared_ptr<LiveViewStreamAdapter> adapter);
    void handleStoppedWritingWhileWaitingForShotPreview(const TWLOlympusLiveViewFrame& frame);
    void setAutoexposureResult(std::shared_ptr<TWLCameraAEResult> result);

    // Properties.
    QList<std::pair<TWLPropertyIdentifier, QVariant>> manuallySetPropertyValues_;
    // Filled on the first request for an identifier and kept, so that later requests get the same
    // proxy object.
    std::map<TWLPropertyIdentifier, std::shared_ptr<TWLPropertyProxy>> propertyProxyStore_;
    // Observers of each identifier in order of registration, each with its token. After the last
    // one is removed an empty list stays behind, and a notice then simply calls nobody.
    std::map<TWLPropertyIdentifier, QList<std::pair<QString, ValueObserver>>> valueObserverStore_;
    std::map<TWLPropertyIdentifier, QList<std::pair<QString, SettableValuesObserver>>> validObserverStore_;
    // Null until a property object is first requested. Code that merely passes on a change tests
    // the pointer instead of building the wrapper for it.
    std::unique_ptr<LegacyPropertyAPIWrapper> propertyAPIWrapper_;
};

}  // namespace TarnwellCore
