/*
 * Drives one camera over PTP by turning calls on the camera interface into adapter-built messages
 * and the answers into observable state. Connecting runs a fixed chain: the adapter's connection
 * message, which may bring a replacement adapter, then its value adapters and virtual properties,
 * the property descriptions, the command categories and the supported functionality. Longer
 * exchanges are lists of SequentialStep that hold the camera weakly. The adapter derives
 * categories, functionality and category change messages from the shared propertyDescriptors_. A
 * requested disconnection, a failed connection chain and a lost connection all pass through
 * resetAfterDisconnection.
 */
#pragma once
// The vendor-neutral PTP camera: every vendor difference is asked of its
// PTPAdapter, every command goes through its TWLPTPDevice. Its state lives
// on the main queue; PTP answers come back there.

#include "platform/foundation/Clock.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraProperty.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraVirtualProperty.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPLiveViewStreamer.h"
#include "TarnwellCore/AdaptablePTP/PTPAdapter.h"
#include "TarnwellCore/AdaptablePTP/PTPAdapterMessageSending.h"
#include "TarnwellCore/AdaptablePTP/SequentialSteps.h"
#include "TarnwellCore/Core/TWLCameraBase.h"
#include "TarnwellCore/Core/TWLCameraDiagnostics.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceDelegate.h"

#include <QHash>
#include <QMap>
#include <map>
#include <set>

namespace TarnwellCore {

// Forward declarations are enough here, because the class holds and passes these types only
// through shared_ptr or by reference.
class AdaptablePTPCameraInititatedTransfer;
class AdaptablePTPLiveViewController;
class LiveViewStreamAdapter;

// Asynchronous callbacks take weak_from_this() and lock it when they run, so an instance has to be
// owned by a shared_ptr; the private constructor and create() see to that. New callbacks should
// follow the same pattern, since capturing a shared_ptr would keep the camera alive for as long as
// an answer is outstanding.
class AdaptablePTPCamera final : public TWLCameraBase,
                                 public TWLCameraDiagnostics,
                                 public TWLPTPDeviceDelegate,
                                 public AdaptablePTPLiveViewControllerDelegate,
                                 public std::enable_shared_from_this<AdaptablePTPCamera> {
public:
    // Seconds between an autofocus engage and the next step of a shot.
    static constexpr double autoFocusSettleInterval = 2.0;
    // Seconds after a finished transfer until the buffer is looked at again.
    static constexpr double postTransferRefreshDelay = 1.0;

    // Makes the camera and becomes the device's delegate.
    static std::shared_ptr<AdaptablePTPCamera> create(TWLPTPDevicePtr device, PTPAdapterPtr adapter, int cameraFamily);
    // Cancels a refresh that is still scheduled.
    ~AdaptablePTPCamera() override;

    const TWLPTPDevicePtr& ptpDevice() const { return ptpDevice_; }
    // Returns a reference to the member, which a connection message can replace. Code that needs
    // the same adapter throughout an exchange should copy the pointer, as connectToDevice does
    // when it builds its steps.
    const PTPAdapterPtr& ptpAdapter() const { return ptpAdapter_; }
    // Refers to the live collection, so its contents can change with the next property update;
    // copy it to compare before and after.
    const PTPPropertyDescriptors& propertyDescriptors() const { return propertyDescriptors_; }

    // ---- Identity and connection
    QString friendlyIdentifier() const override;
    QString friendlyDisplayName() const override;
    // Can be null, so callers have to test it; connecting leaves the supported functionality unset
    // in that case and does not fail.
    std::shared_ptr<TWLDeviceInfo> deviceInfo() const override;
    // Can be null. The identity getters then fall back to empty strings and to the Network
    // transport.
    std::shared_ptr<TWLCameraDiscoveryService> service() const override;
    TWLCameraFamily cameraFamily() const override;
    TWLCameraTransport cameraTransport() const override;
    void connectWithFlags(const QVariantMap& flags, AuthenticationRequestCallback authenticationRequestCallback,
                          AuthenticationResolvedCallback authenticationResolvedCallback,
                          ConnectionCompletion completionCallback) override;
    // Main queue only. The authentication callbacks are handed on to the device, and the
    // completion's second argument is nullopt on success and failure alike.
    void connectWithAuthenticationRequestCallback(AuthenticationRequestCallback authenticationRequestCallback,
                                                  AuthenticationResolvedCallback authenticationResolvedCallback,
                                                  ConnectionCompletion completionCallback) override;
    void disconnectWithFlags(const QVariantMap& flags, TWLErrorCompletion completionCallback,
                             const platform::DispatchQueuePtr& callbackQueue) override;
    // Has to be called on the main queue. The completion is delivered on callbackQueue, or on the
    // main queue when that is null, and carries the device's own disconnect error if there was
    // one.
    void disconnect(TWLErrorCompletion completionCallback, const platform::DispatchQueuePtr& callbackQueue) override;
    // Every asked bit must be current.
    bool currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory category) const override;
    bool supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const override;
    // Main queue only. The camera may end up with more categories than were asked for, so read
    // currentCommandCategories() after a success and do not assume the requested value. The
    // request is refused with VideoRecordingInProgress during a recording, and with NotAvailable
    // when no supported combination fits.
    void setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories,
                                     TWLErrorCompletion completionCallback) override;

    // ---- TWLPTPDeviceDelegate
    void deviceDidEncounterConnectionFailure(TWLPTPDevice& device) override;
    void deviceDidGetEvents(TWLPTPDevice& device, const QList<TWLPTPMessage>& events) override;

    // ---- Properties
    void updateClockTo(const QDateTime& date, TWLErrorCompletion completionCallback) override;
    // Null when there is no result, which includes the time after each disconnection.
    std::shared_ptr<TWLCameraAEResult> autoexposureResult() const override { return autoexposureResult_; }
    QList<TWLPropertyIdentifier> knownPropertyIdentifiers() const override { return knownPropertyIdentifiers_; }
    TWLCameraPropertyPtr propertyWithIdentifier(TWLPropertyIdentifier identifier) override;
    QList<TWLCameraPropertyPtr> populatedPropertiesInCategory(TWLPropertyCategory category) override;
    std::shared_ptr<AdaptablePTPCameraProperty> typedProperty(TWLPropertyIdentifier identifier);
    std::shared_ptr<AdaptablePTPCameraVirtualProperty> virtualProperty(TWLPropertyIdentifier identifier);
    // Called in each connection after a possible adapter swap and before the descriptions are
    // read. Resetting empties both virtualProperties_ and virtualPropertyMap_, so descriptors from
    // an earlier session cannot be relied on.
    void setVirtualPropertyDescriptors(const QList<PTPVirtualPropertyDescriptor>& descriptors);
    // Reads every description again (any queue).
    void threadSafeHandleGenericPropertiesUpdatedEvent();
    // While connecting, this has to finish before the command categories and the functionality are
    // worked out, because the adapter computes both from propertyDescriptors_.
    void handleUpdatedPropertyDescriptions(const QList<PTPPropertyDescription>& descriptions);

    // ---- Live view
    void beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                         TerminationHandler terminationHandler) override;
    void beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                         const QVariantMap& options, TerminationHandler terminationHandler) override;
    void applyLiveViewStreamOptions(const QVariantMap& options) override;
    void setLiveViewCrop(const QRectF& crop, TWLErrorCompletion completionCallback) override;
    void resetLiveViewCrop(TWLErrorCompletion completionCallback) override;
    std::shared_ptr<LiveViewStreamAdapter> streamingLiveViewAPIAdapter() const override {
        return streamingLiveViewAPIAdapter_;
    }
    void liveViewControllerDidFail(AdaptablePTPLiveViewController& controller, const platform::Error& error) override;
    void endLiveViewStream() override;
    void setLiveViewZoomCenterPoint(const QPointF& center, TWLErrorCompletion completionCallback) override;

    // ---- Events, the in-camera buffer and transfers
    void handleEvents(const QList<PTP::Message<PTP::EventCode>>& events);
    void checkInCameraMemoryState(PTP::PropertyCode changedCode, bool force);
    void cameraInitiatedTransferDidComplete(const std::shared_ptr<AdaptablePTPCameraInititatedTransfer>& transfer);
    std::shared_ptr<AdaptablePTPCameraInititatedTransfer> lastInitiatedTransfer() const { return lastInitiatedTransfer_; }

    // ---- Files
    QList<std::shared_ptr<TWLFileStorage>> storageDevices() const override { return {}; }

    // ---- Focus and shutter
    std::shared_ptr<TWLFocusInfo> focusInfo() const override { return nullptr; }
    void setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>& point, TWLErrorCompletion completionCallback) override;
    bool supportsTouchAF() const override;
    void touchAFAtPoint(const QPointF& point, TWLErrorCompletion completionCallback) override;
    void engageAutoFocus(TWLErrorCompletion completionCallback) override;
    void disengageAutoFocus(TWLErrorCompletion completionCallback) override;
    void engageShutter(TWLErrorCompletion completionCallback) override;
    void disengageShutter(TWLErrorCompletion completionCallback) override;
    void invokeOneShotShutterExplicitlyEngagingAutoFocus(bool engageAutoFocus,
                                                         TWLErrorCompletion completionCallback) override;
    // The returned token is what removeCameraInitiatedTransferHandlerWithToken takes. A
    // registration lasts at most until the next disconnection, whose reset clears the handlers; a
    // token kept from before then no longer stands for one.
    QString addCameraInitiatedTransferHandler(TransferHandler handler) override;
    void removeCameraInitiatedTransferHandlerWithToken(const QString& token) override;
    void driveFocusByAmount(TWLFocusDriveAmount amount, TWLFocusDriveDirection direction,
                            TWLErrorCompletion completionCallback) override;

    // ---- Video and diagnostics
    std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue() const override { return currentVideoTimerValue_; }
    // A running recording also matters outside the video code: while isRecordingVideo() is true,
    // setCurrentCommandCategories refuses to change to other categories.
    void startVideoRecording(TWLErrorCompletion completionCallback) override;
    void endVideoRecording(TWLErrorCompletion completionCallback) override;
    QByteArray generateDiagnosticsReport() override;

    // Answers the exposure result, known identifiers and timer value keys here, and leaves other
    // keys to TWLCameraBase. A new observable field needs a branch here as well as a setter that
    // announces it.
    QVariant valueForKey(const QString& key) const override;

protected:
    // lock() gives null when no shared_ptr owns the camera any more, as during destruction, where
    // shared_from_this() would throw.
    std::shared_ptr<const void> retainDuringAnnouncement() const override { return weak_from_this().lock(); }

private:
    AdaptablePTPCamera(TWLPTPDevicePtr device, PTPAdapterPtr adapter, int cameraFamily);

    // Sends an adapter message with answers on the main queue.
    template <class Payload>
    void send(const PTPMessageWithResponsePayloadAdapter<Payload>& message, PTPAdapterMessageCompletion<Payload> completion);
    // The adapter's messages one after another; the first failure ends them.
    SequentialStep messageStep(const PTPMessageAdapter& message);
    // The common path behind both public connect calls; changes to the order of connection steps
    // belong here.
    void connectToDevice(AuthenticationRequestCallback authenticationRequestCallback,
                         AuthenticationResolvedCallback authenticationResolvedCallback,
                         ConnectionCompletion completionCallback);
    // Ends by setting the state to NotConnected, so nothing that must precede that announcement
    // should be added after it.
    void resetAfterDisconnection();
    bool canShootOrRecord() const;
    void restartLiveViewAfterShutter();
    SequentialStep autoFocusStepWithSettleWait();
    // Callers use this before sending the adapter's live view end messages. It does not replace
    // terminateLiveView, which they call separately once those messages are done.
    void stopLiveViewController();
    void startLiveViewController(const QVariantMap& options, const PTPLiveViewAdapterChoice& choice, Delivery delivery,
                                 const platform::DispatchQueuePtr& deliveryQueue, TerminationHandler terminationHandler);
    void setLiveViewController(std::shared_ptr<AdaptablePTPLiveViewController> controller);
    bool liveViewControllerAffectedBy(PTP::PropertyCode code) const;
    void handleObjectAddedEvent(PTP::ObjectHandle handle);
    void handleObjectRemovedEvent(PTP::ObjectHandle handle);
    // The error and the info reach then as separate optionals, so the info has to be tested before
    // use.
    void requestObjectInfo(PTP::ObjectHandle handle, int attemptsLeft,
                           std::function<void(const std::optional<platform::Error>& error,
                                              std::optional<PTP::ObjectInfo> info)> then);
    void handleInCameraMemoryStateUpdate(const PTPInCameraBufferState& state, bool force);
    void initiateNewCameraInitiatedTransfer();
    void offerCameraInitiatedTransfer(PTP::ObjectHandle handle, const PTP::ObjectInfo& info,
                                      bool isOnlyDestinationForImage, bool executionRequiredToClearBuffer);
    void invalidateLastInitiatedTransfer();
    void refreshPropertiesAndForceInCameraMemoryCheck();
    // A requested end passes EndedNormally and no error; the reset passes Failed with
    // NotConnected. disconnect() reaches it twice, once directly and once through the reset, so it
    // has to cope with a stream that has already been ended.
    void terminateLiveView(TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& error);
    void liveViewPropertiesDidChange();
    void resetTransferState();
    void updateCommandCategoriesAndFunctionality(const PTPPropertyDescriptors& descriptors);
    void handlePropertyDescriptionsResponse(const std::optional<platform::Error>& error,
                                            const std::optional<QList<PTPPropertyDescription>>& descriptions);
    void handlePropertyValueChanged(PTP::PropertyCode code);
    void handlePropertyValidValuesChanged(PTP::PropertyCode code);
    void handlePropertyValueAndValidValuesChanged(PTP::PropertyCode code);
    void propertyChangeFollowUp(PTP::PropertyCode code);
    void updateKnownPropertyIdentifiers();
    void updateVirtualProperties(PTP::PropertyCode dependingOn);
    void updateAutoexposureResult(PTP::PropertyCode changedCode);
    void updateVideoRecordingState(PTP::PropertyCode changedCode);
    // autoexposureResult_, knownPropertyIdentifiers_ and currentVideoTimerValue_ should change
    // only through this setter and the two below. Writing a field directly would leave observers
    // of its key unaware.
    void setAutoexposureResult(std::shared_ptr<TWLCameraAEResult> result);
    void setKnownPropertyIdentifiers(QList<TWLPropertyIdentifier> identifiers);
    void setCurrentVideoTimerValue(std::shared_ptr<TWLVideoTimerValue> value);

    // Stays the same for the camera's whole life. It must not be null, because create() and the
    // getters use it without a check.
    const TWLPTPDevicePtr ptpDevice_;
    const int cameraFamily_;
    // Not const, since a successful connection message can bring a replacement. It must never be
    // null, as sending and the category calls use it unchecked; the connect step therefore ignores
    // a null replacement.
    PTPAdapterPtr ptpAdapter_;
    std::shared_ptr<TWLCameraAEResult> autoexposureResult_;
    QList<TWLPropertyIdentifier> knownPropertyIdentifiers_;
    // The property codes the adapter names for the exposure result, taken again in each connection
    // because a replacement adapter may name others.
    QSet<PTP::PropertyCode> aeResultProperties_;
    // One PTP property code can lead to several virtual properties, and the set holds each
    // identifier once. It is emptied together with virtualProperties_ on disconnection.
    QHash<PTP::PropertyCode, std::set<TWLPropertyIdentifier>> virtualPropertyMap_;
    QList<PTPVirtualPropertyDescriptor> virtualProperties_;
    std::map<TWLPropertyIdentifier, std::shared_ptr<AdaptablePTPCameraVirtualProperty>> virtualPropertyStorage_;
    // The adapter's input for command categories, supported functionality and category change
    // messages. Code that updates it should do so before asking the adapter for any of these.
    PTPPropertyDescriptors propertyDescriptors_;
    std::map<TWLPropertyIdentifier, std::shared_ptr<AdaptablePTPCameraProperty>> propertyStorage_;
    QMap<QString, TransferHandler> initiatedTransferHandlerStorage_;
    std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue_;
    // This and videoTimerAdapter_ are fetched in each connection after the possible adapter swap.
    // Both are optional, so test them before use.
    std::optional<PTPPropertyWithValueAdapter<bool>> videoRecordingAdapter_;
    std::optional<PTPPropertyWithValueAdapter<std::shared_ptr<TWLVideoTimerValue>>> videoTimerAdapter_;
    TerminationHandler liveViewTerminationHandler_;
    std::shared_ptr<AdaptablePTPLiveViewController> liveViewController_;
    std::shared_ptr<LiveViewStreamAdapter> streamingLiveViewAPIAdapter_;
    // An empty optional keeps the case of no recorded state apart from a recorded one.
    std::optional<PTPInCameraBufferState> lastInCameraMemoryState_;
    bool isPreparingNewCameraInitiatedTransfer_ = false;
    std::shared_ptr<AdaptablePTPCameraInititatedTransfer> lastInitiatedTransfer_;
    // Whether a handler has seen the last request (one offered with no
    // handler registered waits for the first).
    bool lastInitiatedTransferDelivered_ = false;
    platform::Clock::TimerId refreshTimer_ = 0;  // main queue; ends with the camera
};

}  // namespace TarnwellCore
