/*
 * Declares one class that turns the camera's request-and-answer protocol into the app's general
 * camera, live view and property interfaces. A connection is an ordered list of asynchronous
 * steps, and each step reports success, failure or a wish to be run again. Once connected, values
 * reach the property store from three sides: the state poll, the event listener and the header
 * data of live view frames. Observers are told from that store, while values being set go out
 * through the menu or the exposure path. Most state needs no lock because it stays on one queue;
 * the two mutexes cover the fields that are read from another one.
 */
#pragma once
// The camera object of a Panasonic camera over HTTP: pairing and the
// connection steps, loss of the connection, the event subscription, the state
// poll, lens and current menu, the two command categories, focus and shutter,
// live view over UDP and the menu-backed properties. State lives on the main
// queue; requests answer on the camera's serial queue; later work holds the
// camera weakly.

#include "TarnwellCore/Core/LegacyPropertyAPIWrapper.h"
#include "TarnwellCore/Core/TWLCameraBase.h"
#include "TarnwellCore/Core/TWLCameraDiagnostics.h"
#include "TarnwellCore/Core/TWLCameraLegacyPropertyAPI.h"
#include "TarnwellCore/Panasonic/LiveView/PanasonicLiveViewStreamer.h"
#include "TarnwellCore/Panasonic/PanasonicDeviceCapabilities.h"
#include "TarnwellCore/Panasonic/PanasonicDeviceMenuSet.h"
#include "TarnwellCore/Panasonic/PanasonicEventListener.h"
#include "TarnwellCore/Panasonic/PanasonicRequestHandler.h"
#include "platform/foundation/DispatchSourceTimer.h"
#include "platform/foundation/NotificationCenter.h"

#include <QPointF>
#include <QRectF>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <vector>

namespace TarnwellCore {

// Held here only through shared_ptr, so an incomplete type is enough; source files that
// dereference one need the full definition.
class LiveViewStreamAdapter;
class PanasonicService;

// Instances have to be owned by a shared_ptr, because callbacks get hold of the camera through
// weak_from_this(). The private constructor enforces this by leaving create() as the way in. The
// mutexes and const members also make the class impossible to copy.
class PanasonicCamera : public TWLCameraBase,
                        public TWLCameraLegacyPropertyAPI,
                        public TWLCameraDiagnostics,
                        public PanasonicEventListenerDelegate,
                        public PanasonicLiveViewStreamerDelegate,
                        public std::enable_shared_from_this<PanasonicCamera> {
public:
    // The outcome of one step of a sequence.
    struct OperationResult {
        // Success is the default kind, so an empty initializer such as the one in success()
        // already means "done, no error".
        enum class Kind { failed, success, repeatStep } kind = Kind::success;
        std::optional<platform::Error> error;
        static OperationResult success() { return {}; }
        // Neither an end nor an error: it asks the runner to run the same step again instead of
        // moving on, as a step waiting for the user's consent on the camera needs.
        static OperationResult repeatStep() { return {Kind::repeatStep, std::nullopt}; }
        static OperationResult failed(platform::Error error) { return {Kind::failed, std::move(error)}; }
        // Bridges the methods that report through ErrorCallback to the step sequence: an empty
        // optional becomes success, anything else failed with a copy of the error. It can't yield
        // repeatStep, so a step that wants to be repeated has to say so itself.
        static OperationResult from(const std::optional<platform::Error>& error) {
            return error ? failed(*error) : success();
        }
    };
    using StepCompletion = std::function<void(const OperationResult&)>;
    using ConnectionStep = std::function<void(const platform::DispatchQueuePtr& queue, StepCompletion done)>;
    using ErrorCallback = std::function<void(const std::optional<platform::Error>&)>;

    static constexpr double commandTimeout = 10.0;
    static constexpr double reachabilityTimeout = 2.0;
    static constexpr double pairingRetryDelay = 1.0;
    // Measured against the retry delay of 1.0, a limit of 120.0 leaves room for about 120 waits,
    // fewer when the requests themselves take time.
    static constexpr double pairingTimeLimit = 120.0;
    static constexpr double statePollInterval = 2.0;
    static constexpr double defaultResubscribeDelay = 60.0;
    // A set aperture or shutter speed is shielded from older frames this long.
    static constexpr double liveViewProtection = 2.0;
    // Changing this string makes an identifier stored under the old one impossible to find, so an
    // existing installation would appear under a new identity.
    static constexpr const char* clientIdentifierKey = "PanasonicClientIdentifier";

    static std::shared_ptr<PanasonicCamera> create(const std::shared_ptr<PanasonicService>& service);
    ~PanasonicCamera() override;

    // Made once per installation and kept in the standard defaults.
    static QString clientIdentifier();

    const std::shared_ptr<PanasonicService>& panasonicService() const { return panasonicService_; }
    // Dereferences without a check. That works because the pointer is const and thus fixed at
    // construction. The reference is good only as long as something keeps the handler alive,
    // normally the camera.
    PanasonicRequestHandler& requestHandler() { return *requestHandler_; }
    const platform::DispatchQueuePtr& cameraQueue() const { return cameraQueue_; }
    const std::shared_ptr<PanasonicEventListener>& eventListener() const { return eventListener_; }
    // Refers to the live member, which is empty until the capabilities are known and may be
    // replaced later. Copy it before handing it to work that runs later.
    const std::optional<PanasonicDeviceCapabilities>& capabilities() const { return capabilities_; }
    const std::shared_ptr<PanasonicDeviceMenuSet>& menuSet() const { return menuSet_; }
    // Starts as true, so before a connection has found out otherwise the answer is that pairing is
    // needed.
    bool requiresPairing() const { return requiresPairing_; }
    // Returned by value because the field is guarded by a mutex: a reference would still be in use
    // after the lock is released.
    std::optional<QString> eventSubscriptionId() const;
    std::optional<QString> lastLensStateString() const;
    std::optional<QRectF> liveViewImageFrameInAspect() const { return liveViewImageFrameInAspect_; }
    std::optional<QPointF> lastTouchAfPoint() const { return lastTouchAfPoint_; }
    // The AF jitter's random source.
    void setRandomSource(std::function<bool()> coinFlip) { coinFlip_ = std::move(coinFlip); }

    // ---- Steps and commands
    void runConnectionSteps(QList<ConnectionStep> steps, const platform::DispatchQueuePtr& queue,
                            std::function<void(const OperationResult&)> completion);
    // "mode=camcmd&value=<command>": no error when the result check passes,
    // else 1011. The callback runs on the main queue.
    void sendCamCommand(const QString& command, ErrorCallback callback);
    void updateCurrentMenu(ErrorCallback completion);
    void updateLensInfo(ErrorCallback completion);
    void subscribeToEvents(ErrorCallback completion);
    void updateCameraState(ErrorCallback completion, const platform::DispatchQueuePtr& queue);
    void checkReachability();

    // ---- Properties (main queue)
    QVariant currentValue(TWLPropertyIdentifier identifier) const;
    // An empty optional means that no list is known, while an empty list means that nothing can be
    // chosen. validSettableValuesForProperty() returns a plain list and can't express that
    // difference.
    std::optional<QVariantList> validSettableValues(TWLPropertyIdentifier identifier) const;
    void setBackupValue(const QVariant& value, TWLPropertyIdentifier identifier, bool notify);
    void setBackupSettableValues(const std::optional<QVariantList>& values, TWLPropertyIdentifier identifier, bool notify);
    // Separate from setBackupValue() because a frame may have been made before the camera took
    // over a value just set. Such values are subject to the protection kept in
    // ignoreFromLiveViewUntil_.
    void setValueFromLiveView(const QVariant& value, TWLPropertyIdentifier identifier, bool notify);
    void notifySettableValuesObservers(TWLPropertyIdentifier identifier);
    void notifyObservers(const PanasonicSettingPtr& setting);
    void setFixedPropertyValues(bool connected);
    // Static, so it depends on the given setting ids alone and not on the state of a camera. The
    // overload without arguments answers for this object.
    static QList<TWLPropertyIdentifier> knownProperties(const QStringList& settingIds);
    LegacyPropertyAPIWrapper& propertyAPIWrapper();
    bool hasPendingLiveViewProtection(TWLPropertyIdentifier identifier) const;

    // ---- Live view (main queue)
    void handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& error);
    // Overload for callers with work that must wait until the stream has ended. The override
    // without arguments gives them no such signal.
    void endLiveViewStream(std::function<void()> then);
    // Takes state out of a live view frame; updateCameraState() is the one that asks the camera
    // with a request.
    void updateState(const std::shared_ptr<PanasonicLiveViewFrame>& frame);
    const std::shared_ptr<PanasonicLiveViewStreamer>& liveViewStreamer() const { return liveViewStreamer_; }

    // ---- TWLCameraCore
    QString friendlyIdentifier() const override;
    std::shared_ptr<TWLDeviceInfo> deviceInfo() const override;
    std::shared_ptr<TWLCameraDiscoveryService> service() const override;
    TWLCameraFamily cameraFamily() const override { return TWLCameraFamily::Panasonic; }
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
    QList<std::shared_ptr<TWLFileStorage>> storageDevices() const override { return storageDevices_; }
    void setStorageDevices(const QList<std::shared_ptr<TWLFileStorage>>& storages);

    // ---- TWLCameraFocusAndShutter
    std::shared_ptr<TWLFocusInfo> focusInfo() const override { return nullptr; }
    // True although focusInfo() returns null, so callers can't infer from a missing focus info
    // that touch focus is missing too.
    bool supportsTouchAF() const override { return true; }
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

    // ---- TWLCameraVideoRecording: not available
    std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue() const override { return nullptr; }
    void startVideoRecording(TWLErrorCompletion completionCallback) override;
    void endVideoRecording(TWLErrorCompletion completionCallback) override;

    // ---- TWLCameraProperties
    void updateClockTo(const QDateTime& date, TWLErrorCompletion completionCallback) override;
    std::shared_ptr<TWLCameraAEResult> autoexposureResult() const override { return autoexposureResult_; }
    QList<TWLPropertyIdentifier> knownPropertyIdentifiers() const override { return knownProperties(); }
    TWLCameraPropertyPtr propertyWithIdentifier(TWLPropertyIdentifier identifier) override;
    QList<TWLCameraPropertyPtr> populatedPropertiesInCategory(TWLPropertyCategory category) override;

    // ---- TWLCameraLegacyPropertyAPI
    bool shouldMirrorNonVideoExposureProperties() const override { return false; }
    QList<TWLPropertyIdentifier> knownProperties() const override;
    // The legacy interface reads through currentValue(), so both ways of asking give the same
    // answer.
    QVariant valueForProperty(TWLPropertyIdentifier identifier) const override { return currentValue(identifier); }
    QString localizedDisplayValueForProperty(TWLPropertyIdentifier identifier) const override;
    QString localizedDisplayValueForValue(const QVariant& value, TWLPropertyIdentifier identifier) const override;
    QVariantList validSettableValuesForProperty(TWLPropertyIdentifier identifier) const override;
    std::shared_ptr<TWLPropertyProxy> proxyForProperty(TWLPropertyIdentifier identifier) override;
    QString localizedDisplayNameForProperty(TWLPropertyIdentifier identifier) const override;
    void setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completionCallback) override;
    void setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completionCallback,
                  const platform::DispatchQueuePtr& callbackQueue) override;
    // The returned token is filed under this property. Removal therefore needs the same identifier
    // together with the token; the token alone doesn't find the observer.
    QString observeChangesToProperty(TWLPropertyIdentifier identifier, ValueObserver block) override;
    void removePropertyObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) override;
    QString observeValidSettableValuesForProperty(TWLPropertyIdentifier identifier, SettableValuesObserver block) override;
    void removeSettableValuesObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) override;

    // ---- TWLCameraDiagnostics
    QByteArray generateDiagnosticsReport() override;

    // ---- Listener and streamer delegates
    void eventListenerDidReceive(PanasonicEventListener& listener, PanasonicEvent event) override;
    bool liveViewStreamerShouldProcessFrame(PanasonicLiveViewStreamer& streamer) override;
    void liveViewStreamerDidReceive(PanasonicLiveViewStreamer& streamer,
                                    const std::shared_ptr<PanasonicLiveViewFrame>& frame) override;
    void liveViewStreamerDidFail(PanasonicLiveViewStreamer& streamer, const platform::Error& error) override;

protected:
    // Keeps the camera alive while observers run, since one of them may drop the last reference.
    // lock() gives null when no shared owner exists, for instance during destruction, where
    // shared_from_this() would throw.
    std::shared_ptr<const void> retainDuringAnnouncement() const override { return weak_from_this().lock(); }

private:
    // No shared_ptr owns the object yet while this runs, so weak_from_this() is still empty.
    // Wiring that needs a reference to the camera has to wait until construction is over.
    explicit PanasonicCamera(std::shared_ptr<PanasonicService> service);
    void connect(const QVariantMap& flags, AuthenticationRequestCallback request, AuthenticationResolvedCallback resolved,
                 ConnectionCompletion completion);
    // Builds the list that runConnectionSteps() works through. The order matters, as later steps
    // rely on what earlier ones achieved, and a step that never calls its completion stalls the
    // sequence.
    QList<ConnectionStep> connectionSteps(AuthenticationRequestCallback request, AuthenticationResolvedCallback resolved);
    void connectionDidEnd();
    void startObservingReachability();
    void stopObservingReachability();
    void startEventListener(const QString& interfaceName);
    void handleSubscriptionReply(bool failed, const std::optional<PanasonicRequestHandler::HeaderFields>& headers,
                                 ErrorCallback completion);
    void startCameraStatePolling(const platform::DispatchQueuePtr& queue);
    void updateStorage(bool cardPresent, bool writable);
    void updateSettableValues(const QVariantList& values, TWLPropertyIdentifier identifier);
    void updateLensStatus(int64_t value);
    void applyLensInfo(const QStringList& parts);
    void sendCommand(const PanasonicRequestHandler::Query& query, ErrorCallback callback, bool checkResult);
    // The flag is passed on to the stored closure, which thereby learns whether its turn has come
    // or a newer touch has taken its place.
    void runPendingTouchAf(bool superseded);
    // Takes the change as a closure so that the announcement can enclose it. Changes to the known
    // properties belong inside the closure, or observers miss the transition.
    void announceKnownProperties(const std::function<void()>& change);
    // Goes through adapterMutex_; assigning liveViewAdapter_ directly would race with the
    // streamer's queue.
    void setLiveViewAdapter(std::shared_ptr<LiveViewStreamAdapter> adapter);
    void setAutoexposureResult(std::shared_ptr<TWLCameraAEResult> result);
    void updateSettableValueVisibility();
    void sendMenuChoice(const PanasonicChoicePtr& choice, const PanasonicSettingPtr& setting, ErrorCallback callback);
    void setExposureSetting(const QVariant& value, TWLPropertyIdentifier identifier, ErrorCallback callback);
    std::optional<QString> menuTitle(const PanasonicLocalizable& item) const;
    PanasonicSettingPtr menuSetting(TWLPropertyIdentifier identifier) const;

    // Members are initialized in the order of declaration, so the service comes first and is ready
    // for those built after it. Destruction runs the other way round: the event listener goes
    // before the queue and the request handler. Keep that in mind when moving fields.
    const std::shared_ptr<PanasonicService> panasonicService_;
    std::optional<PanasonicDeviceCapabilities> capabilities_;
    std::shared_ptr<PanasonicDeviceMenuSet> menuSet_;
    const std::shared_ptr<PanasonicRequestHandler> requestHandler_;
    const platform::DispatchQueuePtr cameraQueue_;
    std::shared_ptr<platform::DispatchSourceTimer> cameraStateTimer_;
    bool requiresPairing_ = true;  // written on cameraQueue during a connection only
    // Holds a token only while reachability is being observed, which ties the start and stop
    // methods together.
    std::optional<platform::NotificationCenter::Token> reachabilityObserver_;
    const std::shared_ptr<PanasonicEventListener> eventListener_;
    // Written and read on cameraQueue.
    std::optional<QString> eventSubscriptionId_;
    std::shared_ptr<platform::DispatchSourceTimer> eventResubscribeTimer_;
    // Mutable because the const getter eventSubscriptionId() has to lock it as well.
    mutable std::mutex queueStateMutex_;  // guards the two above for readers elsewhere
    QList<std::shared_ptr<TWLFileStorage>> storageDevices_;
    // The completions of category switches still waiting for the camera's
    // answer; a camera object that goes answers them itself (main queue).
    std::vector<std::shared_ptr<TWLErrorCompletion>> pendingSwitches_;
    std::optional<QString> lastLensStateString_;
    std::optional<QRectF> liveViewImageFrameInAspect_;
    // Together with the single slot below, this limits touch focus to one running and one waiting
    // operation. With quick touches A, B and C, A runs, B waits, and C takes over the slot from B.
    bool performingTouchAf_ = false;
    std::function<void(bool superseded)> pendingTouchAfOperation_;
    std::optional<QPointF> lastTouchAfPoint_;
    // Must not be empty when the jitter is computed, since calling an empty std::function throws.
    // A source with fixed answers makes the jitter predictable.
    std::function<bool()> coinFlip_;
    std::shared_ptr<TWLCameraAEResult> autoexposureResult_;

    // Live view.
    std::shared_ptr<PanasonicLiveViewStreamer> liveViewStreamer_;
    TerminationHandler liveViewTerminationHandler_;
    mutable std::mutex adapterMutex_;  // the streamer reads the adapter on its own queue
    std::shared_ptr<LiveViewStreamAdapter> liveViewAdapter_;

    // Properties (main queue).
    std::map<TWLPropertyIdentifier, QVariant> backupPropertyValues_;
    // The map can't store an empty optional, so a missing entry stands for "no list known" and an
    // empty list is a real value.
    std::map<TWLPropertyIdentifier, QVariantList> backupPropertySettableValues_;
    std::map<TWLPropertyIdentifier, bool> hiddenBackupSettableValueIdentifiers_;
    // The value that was set and the end of its shield. With liveViewProtection at 2.0, a value
    // set at 10.0 is covered until 12.0: a differing frame value at 11.3 is ignored, one at 12.4
    // counts again.
    struct Protection {
        QVariant value;
        platform::Clock::TimePoint until;
    };
    std::map<TWLPropertyIdentifier, Protection> ignoreFromLiveViewUntil_;
    std::unique_ptr<LegacyPropertyAPIWrapper> propertyAPIWrapper_;
    // Empty means that no list has been derived from a menu set; that differs from a menu set that
    // yields no properties.
    std::optional<QList<TWLPropertyIdentifier>> knownPropertiesFromMenuSet_;
    // Can change, unlike the fallback below. Both start as "en", so at first the two lookups are
    // the same.
    QString localizationCountryCode_ = QStringLiteral("en");
    const QString fallbackLocalizationCountryCode_ = QStringLiteral("en");
    std::map<TWLPropertyIdentifier, std::shared_ptr<TWLPropertyProxy>> propertyProxyStore_;
    // Outer key is the property, inner key the token. An observer may remove itself while it is
    // being called, which invalidates an iterator to its entry, so notify from a copy of the inner
    // map.
    std::map<TWLPropertyIdentifier, std::map<QString, ValueObserver>> propertyObservers_;
    std::map<TWLPropertyIdentifier, std::map<QString, SettableValuesObserver>> settableValueObservers_;
};

}  // namespace TarnwellCore
