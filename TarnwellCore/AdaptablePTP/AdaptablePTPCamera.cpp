// Identity, connection, disconnection and command categories.
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"

#include "TarnwellCore/Core/TWLCameraDiscoveryService.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "platform/foundation/AssertOn.h"

namespace TarnwellCore {

namespace {

platform::Error errorWithCode(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

}  // namespace

// The delegate is set here and not in the constructor because the device is given a shared_ptr to
// the camera, and none exists until construction is over. weak_from_this(), on which the
// asynchronous code relies, also needs a camera owned by a shared_ptr, so outside code can get one
// only through here.
std::shared_ptr<AdaptablePTPCamera> AdaptablePTPCamera::create(TWLPTPDevicePtr device, PTPAdapterPtr adapter,
                                                               int cameraFamily) {
    // device is copied, not moved, since the next line still calls through it; adapter is not used
    // again and is moved. std::make_shared could not reach the private constructor.
    std::shared_ptr<AdaptablePTPCamera> camera(new AdaptablePTPCamera(device, std::move(adapter), cameraFamily));
    device->setDelegate(camera);
    return camera;
}

AdaptablePTPCamera::AdaptablePTPCamera(TWLPTPDevicePtr device, PTPAdapterPtr adapter, int cameraFamily)
    : ptpDevice_(std::move(device)), cameraFamily_(cameraFamily), ptpAdapter_(std::move(adapter)) {}

AdaptablePTPCamera::~AdaptablePTPCamera() {
    // An id of 0 means no refresh is scheduled, so there is nothing to cancel.
    if (refreshTimer_) platform::Clock::shared().cancel(refreshTimer_);
}

template <class Payload>
void AdaptablePTPCamera::send(const PTPMessageWithResponsePayloadAdapter<Payload>& message,
                              PTPAdapterMessageCompletion<Payload> completion) {
    // The response code domain is read from the adapter held at the moment of sending. After
    // connecting has swapped the adapter, even a message built by the first adapter is sent with
    // the replacement's domain.
    sendAdapterMessage<Payload>(ptpDevice_, ptpAdapter_->responseCodeDomain(), message, platform::DispatchQueue::main(),
                                std::move(completion));
}

// Wraps a message that has no response payload as a step for runSequentially. The message is
// copied into the step and sent only when the step runs, and its error, or nullopt, goes to next.
// The camera is held weakly, so a waiting step does not extend its life.
SequentialStep AdaptablePTPCamera::messageStep(const PTPMessageAdapter& message) {
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    return [weak, message](TWLErrorCompletion next) {
        auto self = weak.lock();
        // next has to be called even when the camera is gone, or the sequence would hang; the
        // error ends it here.
        if (!self) return next(errorWithCode(TWLErrorCode::NotConnected));
        self->send<std::monostate>(message, [next](const std::optional<platform::Error>& error,
                                                   std::optional<std::monostate>) { next(error); });
    };
}

// ---- Identity

QString AdaptablePTPCamera::friendlyIdentifier() const {
    const auto svc = service();
    // With no discovery service the answer is a null QString, so callers need no separate check
    // before using it as text.
    return svc ? svc->serialNumber() : QString();
}

QString AdaptablePTPCamera::friendlyDisplayName() const {
    const auto svc = service();
    return svc ? svc->model() : QString();
}

std::shared_ptr<TWLDeviceInfo> AdaptablePTPCamera::deviceInfo() const { return ptpDevice_->deviceInfo(); }

std::shared_ptr<TWLCameraDiscoveryService> AdaptablePTPCamera::service() const { return ptpDevice_->service(); }

// The family is kept as the plain int given to create() and cast without a range check, so it has
// to be a valid TWLCameraFamily value from the start.
TWLCameraFamily AdaptablePTPCamera::cameraFamily() const { return static_cast<TWLCameraFamily>(cameraFamily_); }

TWLCameraTransport AdaptablePTPCamera::cameraTransport() const {
    const auto svc = service();
    // Without a service there is nothing to ask, and Network is the fallback.
    return svc ? svc->transport() : TWLCameraTransport::Network;
}

// ---- Connection

void AdaptablePTPCamera::connectWithFlags(const QVariantMap&, AuthenticationRequestCallback authenticationRequestCallback,
                                          AuthenticationResolvedCallback authenticationResolvedCallback,
                                          ConnectionCompletion completionCallback) {
    // The flags are not used; both public connect calls run the same sequence.
    connectToDevice(std::move(authenticationRequestCallback), std::move(authenticationResolvedCallback),
                    std::move(completionCallback));
}

void AdaptablePTPCamera::connectWithAuthenticationRequestCallback(
    AuthenticationRequestCallback authenticationRequestCallback, AuthenticationResolvedCallback authenticationResolvedCallback,
    ConnectionCompletion completionCallback) {
    connectToDevice(std::move(authenticationRequestCallback), std::move(authenticationResolvedCallback),
                    std::move(completionCallback));
}

// Connects in two stages: first the device itself, then a chain of steps that asks the adapter for
// what the session needs. The state becomes Connected only after the last step has succeeded, so
// observers of that state find properties, categories and functionality already handled.
void AdaptablePTPCamera::connectToDevice(AuthenticationRequestCallback authenticationRequestCallback,
                                         AuthenticationResolvedCallback authenticationResolvedCallback,
                                         ConnectionCompletion completionCallback) {
    platform::assertOnMain();
    auto completion = [completionCallback](const std::optional<platform::Error>& error) {
        if (completionCallback) completionCallback(error, std::nullopt);
    };
    // A second connect (or one while disconnecting) hears 1008 before the call returns.
    if (connectionState() != TWLCameraConnectionState::NotConnected) return completion(errorWithCode(TWLErrorCode::NotAvailable));
    // Set before the device is asked, so that another connect made while this one is pending fails
    // the check above.
    setConnectionState(TWLCameraConnectionState::Connecting);
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    ptpDevice_->connectToDevice(
        [weak, completion](const std::optional<platform::Error>& error) {
            auto self = weak.lock();
            if (!self) return;
            // The device itself did not connect, so no step has run and there is nothing to undo.
            // Putting the state back allows another attempt.
            if (error) {
                self->setConnectionState(TWLCameraConnectionState::NotConnected);
                return completion(error);
            }
            // The steps read the adapter as it is now; the descriptions
            // message is the first adapter's.
            const auto adapter = self->ptpAdapter_;
            // Steps run in list order, each starting when the one before calls next, and an error
            // ends the chain. Both adapter messages are optional, so the list holds three to five
            // steps.
            QList<SequentialStep> steps;
            if (auto connectionMessage = adapter->connectionMessage()) {
                steps << [weak, message = *connectionMessage](TWLErrorCompletion next) {
                    auto self = weak.lock();
                    if (!self) return next(errorWithCode(TWLErrorCode::NotConnected));
                    self->send<std::shared_ptr<PTPAdapter>>(
                        message, [weak, next](const std::optional<platform::Error>& error,
                                              std::optional<std::shared_ptr<PTPAdapter>> replacement) {
                            auto self = weak.lock();
                            // A successful answer may bring no new adapter, either as nullopt or
                            // as a null pointer, and the present one then stays. The swap has to
                            // come before next, because the following step reads ptpAdapter_.
                            if (!error && self && replacement && *replacement) self->ptpAdapter_ = *replacement;
                            next(error);
                        });
                };
            }
            // Placed after the possible swap, so these values come from the adapter that will
            // serve the session, and before the descriptions, so the virtual property descriptors
            // are in place when handleUpdatedPropertyDescriptions runs.
            steps << [weak](TWLErrorCompletion next) {
                auto self = weak.lock();
                if (!self) return next(errorWithCode(TWLErrorCode::NotConnected));
                const auto& a = self->ptpAdapter_;
                self->videoTimerAdapter_ = a->videoTimerAdapter();
                self->videoRecordingAdapter_ = a->videoRecordingStateAdapter();
                self->aeResultProperties_ = a->autoExposureResultPropertyCodes();
                self->setVirtualPropertyDescriptors(a->virtualProperties());
                next(std::nullopt);
            };
            if (auto descriptionsMessage = adapter->allPropertyDescriptionsMessage()) {
                steps << [weak, message = *descriptionsMessage](TWLErrorCompletion next) {
                    auto self = weak.lock();
                    if (!self) return next(errorWithCode(TWLErrorCode::NotConnected));
                    self->send<QList<PTPPropertyDescription>>(
                        message, [weak, next](const std::optional<platform::Error>& error,
                                              std::optional<QList<PTPPropertyDescription>> descriptions) {
                            auto self = weak.lock();
                            // Handled before next is called, because the two steps that follow
                            // compute from propertyDescriptors_. A success without descriptions
                            // changes nothing and the chain goes on.
                            if (!error && self && descriptions) self->handleUpdatedPropertyDescriptions(*descriptions);
                            next(error);
                        });
                };
            }
            steps << [weak](TWLErrorCompletion next) {
                if (auto self = weak.lock())
                    self->setCurrentCommandCategoriesValue(
                        self->ptpAdapter_->currentCommandCategories(self->propertyDescriptors_));
                next(std::nullopt);
            };
            // Device info may be missing. The supported functionality then keeps its former value
            // and the connection still succeeds.
            steps << [weak](TWLErrorCompletion next) {
                if (auto self = weak.lock())
                    if (auto info = self->ptpDevice_->deviceInfo())
                        self->setSupportedFunctionality(
                            self->ptpAdapter_->supportedFunctionality(*info, self->propertyDescriptors_));
                next(std::nullopt);
            };
            runSequentially(steps, platform::DispatchQueue::main(),
                            [weak, completion](const std::optional<platform::Error>& error) {
                                auto self = weak.lock();
                                if (!self) return;
                                if (!error) {
                                    self->setConnectionState(TWLCameraConnectionState::Connected);
                                    return completion(std::nullopt);
                                }
                                // The device is already connected when a step fails, so it has to
                                // be disconnected before the camera goes back to NotConnected. The
                                // caller gets the step's error, and the result of this disconnect
                                // is dropped. If the descriptions message fails, for example, the
                                // categories and functionality steps are skipped and that
                                // message's error reaches completion after the reset.
                                self->ptpDevice_->disconnectFromDevice(
                                    [weak, completion, error](const std::optional<platform::Error>&) {
                                        if (auto self = weak.lock()) {
                                            self->resetAfterDisconnection();
                                            self->setConnectionState(TWLCameraConnectionState::NotConnected);
                                        }
                                        completion(error);
                                    },
                                    platform::DispatchQueue::main());
                            });
        },
        authenticationRequestCallback, authenticationResolvedCallback);
}

// Works out both values again from the given descriptors and calls a setter only where the result
// differs, so a refresh that changes nothing sets nothing. Without device info the functionality
// is left alone.
void AdaptablePTPCamera::updateCommandCategoriesAndFunctionality(const PTPPropertyDescriptors& descriptors) {
    const auto categories = ptpAdapter_->currentCommandCategories(descriptors);
    if (categories != currentCommandCategories()) setCurrentCommandCategoriesValue(categories);
    if (const auto info = ptpDevice_->deviceInfo()) {
        const auto functionality = ptpAdapter_->supportedFunctionality(*info, descriptors);
        if (functionality != supportedFunctionality()) setSupportedFunctionality(functionality);
    }
}

// ---- Disconnection

void AdaptablePTPCamera::disconnectWithFlags(const QVariantMap&, TWLErrorCompletion completionCallback,
                                             const platform::DispatchQueuePtr& callbackQueue) {
    disconnect(std::move(completionCallback), callbackQueue);
}

// Accepted only while Connected; in the Connecting, Disconnecting and NotConnected states the
// caller gets NotConnected and nothing is sent. Otherwise live view is wound down first, while the
// device can still take messages, and the device is disconnected after that.
void AdaptablePTPCamera::disconnect(TWLErrorCompletion completionCallback, const platform::DispatchQueuePtr& callbackQueue) {
    platform::assertOnMain();
    const auto queue = callbackQueue ? callbackQueue : platform::DispatchQueue::main();
    if (connectionState() != TWLCameraConnectionState::Connected)
        return deliverError(queue, completionCallback, errorWithCode(TWLErrorCode::NotConnected));
    // Raised before the state changes, so code reacting to the change can already tell a requested
    // disconnection from a lost one. It is lowered only after the completion callback has
    // returned.
    setDisconnectionWasExpected(true);
    setConnectionState(TWLCameraConnectionState::Disconnecting);
    stopLiveViewController();
    QList<SequentialStep> endMessages;
    for (const auto& message : ptpAdapter_->liveViewEndMessages()) endMessages << messageStep(message);
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    // The error is ignored: a failing end message cuts short the remaining end messages but does
    // not hold up the disconnection.
    runSequentially(endMessages, platform::DispatchQueue::main(), [weak, queue, completionCallback](const auto&) {
        auto self = weak.lock();
        if (!self) return;
        // Reports the end as normal ahead of resetAfterDisconnection, which would otherwise
        // terminate the stream as Failed with NotConnected.
        self->terminateLiveView(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
        self->ptpDevice_->disconnectFromDevice(
            [weak, completionCallback](const std::optional<platform::Error>& error) {
                auto self = weak.lock();
                if (self) self->resetAfterDisconnection();
                if (completionCallback) completionCallback(error);
                if (self) self->setDisconnectionWasExpected(false);
            },
            queue);
    });
}

void AdaptablePTPCamera::deviceDidEncounterConnectionFailure(TWLPTPDevice&) {
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    // The reset changes state that belongs to the main queue, so it is moved there whichever queue
    // the device calls from. No end messages are sent, as the connection has already failed.
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->resetAfterDisconnection();
    });
}

// Shared by a failed connection chain, a requested disconnection and a lost connection. Transfer
// handlers are dropped, so clients have to register them again after reconnecting. The state is
// set last, so an observer of NotConnected finds the exposure result, recording flag and timer
// value already cleared.
void AdaptablePTPCamera::resetAfterDisconnection() {
    terminateLiveView(TWLCameraLiveViewTerminationReason::Failed, errorWithCode(TWLErrorCode::NotConnected));
    resetTransferState();
    setAutoexposureResult(nullptr);
    setIsRecordingVideo(false);
    setCurrentVideoTimerValue(nullptr);
    initiatedTransferHandlerStorage_.clear();
    virtualProperties_.clear();
    virtualPropertyMap_.clear();
    setConnectionState(TWLCameraConnectionState::NotConnected);
}

// ---- Command categories

bool AdaptablePTPCamera::currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory category) const {
    return containsAll(currentCommandCategories(), category);
}

// One supported combination has to hold all the asked bits; entries are not added together. With
// StillsShooting and VideoRecording as two separate entries, asking for both gives false. With the
// single entry StillsShooting | VideoRecording it gives true, as does asking for either one.
bool AdaptablePTPCamera::supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const {
    const auto supported = ptpAdapter_->supportedCommandCategories();
    return std::any_of(supported.begin(), supported.end(), [&](auto s) { return containsAll(s, categories); });
}

void AdaptablePTPCamera::setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories,
                                                     TWLErrorCompletion completionCallback) {
    platform::assertOnMain();
    const auto main = platform::DispatchQueue::main();
    // Comes before the recording check, so asking for what is already current succeeds even during
    // a recording. The test is for equality: when more bits are current than were asked for, the
    // request carries on.
    if (categories == currentCommandCategories()) return deliverError(main, completionCallback, std::nullopt);
    if (isRecordingVideo())
        return deliverError(main, completionCallback, errorWithCode(TWLErrorCode::VideoRecordingInProgress));
    const auto supported = ptpAdapter_->supportedCommandCategories();
    std::optional<TWLCameraAvailableCommandCategory> target;
    // An exact match wins wherever it stands in the list; failing that, the first entry holding
    // all the asked bits is taken. With the entries StillsShooting | VideoRecording and then
    // StillsShooting, asking for StillsShooting picks the second. With only the first entry, that
    // one is picked and VideoRecording comes along.
    if (supported.contains(categories)) {
        target = categories;
    } else {
        for (auto s : supported)
            if (containsAll(s, categories)) {
                target = s;
                break;
            }
    }
    if (!target) return deliverError(main, completionCallback, errorWithCode(TWLErrorCode::NotAvailable));
    const auto message = ptpAdapter_->commandCategoriesChangeMessage(*target, propertyDescriptors_);
    // Checked before live view is touched, so a change the adapter has no message for leaves a
    // running stream as it is.
    if (!message) return deliverError(main, completionCallback, errorWithCode(TWLErrorCode::NotAvailable));

    QList<SequentialStep> steps;
    using CC = TWLCameraAvailableCommandCategory;
    // Only a target with neither shooting nor recording ends live view; a move to VideoRecording
    // alone, for instance, keeps the stream.
    if (liveViewStreamActive() && !containsAny(*target, CC::StillsShooting | CC::VideoRecording)) {
        stopLiveViewController();
        QList<SequentialStep> endMessages;
        for (const auto& m : ptpAdapter_->liveViewEndMessages()) endMessages << messageStep(m);
        // Failures of the end messages are not reported.
        steps << [endMessages](TWLErrorCompletion next) {
            // next gets nullopt however the inner sequence ends, so a failed end message cannot
            // block the category change.
            runSequentially(endMessages, platform::DispatchQueue::main(), [next](const auto&) { next(std::nullopt); });
        };
        std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
        // Runs after the end messages have finished and before the change message is sent.
        steps << [weak](TWLErrorCompletion next) {
            if (auto self = weak.lock())
                self->terminateLiveView(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
            next(std::nullopt);
        };
    }
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    steps << [weak, message = *message, target = *target](TWLErrorCompletion next) {
        auto self = weak.lock();
        if (!self) return next(errorWithCode(TWLErrorCode::NotConnected));
        self->send<std::monostate>(message, [weak, target, next](const std::optional<platform::Error>& error,
                                                                 std::optional<std::monostate>) {
            // Stores the target, which can hold more bits than the caller asked for, and does so
            // only when the change message succeeded. After a failure the old categories stay
            // current.
            if (!error)
                if (auto self = weak.lock()) self->setCurrentCommandCategoriesValue(target);
            next(error);
        });
    };
    runSequentially(steps, main, completionCallback);
}

// ---- Observable keys

QVariant AdaptablePTPCamera::valueForKey(const QString& key) const {
    const QByteArray k = key.toLatin1();
    // Observers get the description text and not the result object; an invalid QVariant stands for
    // no result.
    if (k == AutoexposureResultKey)
        return autoexposureResult_ ? QVariant(autoexposureResult_->description()) : QVariant();
    if (k == KnownPropertyIdentifiersKey) {
        QVariantList list;
        for (auto identifier : knownPropertyIdentifiers_) list << QVariant::fromValue<qulonglong>(rawValue(identifier));
        return list;
    }
    // Tells only whether a timer value exists, not what it is.
    if (k == CurrentVideoTimerValueKey) return QVariant::fromValue<bool>(currentVideoTimerValue_ != nullptr);
    return TWLCameraBase::valueForKey(key);
}

// The assignment sits between the two announcements, so valueForKey gives the old value during
// willChangeValue and the new one during didChangeValue. Nothing is compared, so setting nullptr
// over nullptr is announced too.
void AdaptablePTPCamera::setAutoexposureResult(std::shared_ptr<TWLCameraAEResult> result) {
    willChangeValue(QString::fromLatin1(AutoexposureResultKey));
    autoexposureResult_ = std::move(result);
    didChangeValue(QString::fromLatin1(AutoexposureResultKey));
}

void AdaptablePTPCamera::setKnownPropertyIdentifiers(QList<TWLPropertyIdentifier> identifiers) {
    willChangeValue(QString::fromLatin1(KnownPropertyIdentifiersKey));
    knownPropertyIdentifiers_ = std::move(identifiers);
    didChangeValue(QString::fromLatin1(KnownPropertyIdentifiersKey));
}

// valueForKey reduces this key to a bool, so a change from one timer value to another is announced
// although the keyed value stays true. Observers who need the value itself have to call
// currentVideoTimerValue().
void AdaptablePTPCamera::setCurrentVideoTimerValue(std::shared_ptr<TWLVideoTimerValue> value) {
    willChangeValue(QString::fromLatin1(CurrentVideoTimerValueKey));
    currentVideoTimerValue_ = std::move(value);
    didChangeValue(QString::fromLatin1(CurrentVideoTimerValueKey));
}

}  // namespace TarnwellCore
