/*
 * Drives a Nikon camera over PTP: connects and disconnects it, loads its property descriptions,
 * reads and writes values, polls for readiness and reports what the camera can do. Connecting runs
 * as a chain of asynchronous steps, each started from the previous one's callback, which ends by
 * setting the state to Connected. A store of descriptions keyed by raw property code is the shared
 * state; calls by universal identifier are translated to such a code and look there. A successful
 * write updates the stored description first, then tells observers, then the caller. Supported
 * functionality and command categories are computed from connection state, device info, the store
 * and the live view mode, so they must be refreshed when these change.
 */
#include "TarnwellCore/Nikon/TWLNikonCamera.h"

#include "TarnwellCore/Core/TWLCameraAEResult.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryService.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileStorage.h"
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileSystemItem.h"
#include "TarnwellCore/Nikon/TWLNikonPropertyProxy.h"
#include "TarnwellCore/UtilityHelpers/TWLPTPCameraInitiatedTransfer.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "platform/foundation/Clock.h"

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLShutterSpeedValue.h"

#include <QUuid>
#include <mutex>

namespace TarnwellCore {

namespace {
constexpr quint16 responseOK = 0x2001;
constexpr quint16 deviceBusy = 0x2019;
// Also what the conversion is expected to give for an identifier that has no Nikon code, so the
// initial list leaves it out.
constexpr quint32 undefinedPropertyCode = 0x5000;
constexpr quint64 imageDestinationCard = 4;  // the universal value of the camera's own card

// The display tables have to be in place before the first camera can be asked for texts. Several
// cameras may be created at the same time, and call_once makes the later callers wait until the
// setup has finished.
void setUpOnce() {
    static std::once_flag once;
    std::call_once(once, [] { NikonValueConversions::setupLocalizations(); });
}

// Runs the completion on the queue: at once when it is the current one's main queue, else later.
void deliverOn(const platform::DispatchQueuePtr& queue, const TWLErrorCompletion& completion,
               const std::optional<platform::Error>& error) {
    // An empty completion is dropped here, so callers can pass one on unchecked. The queue itself
    // must not be null, since it is used directly below.
    if (!completion) return;
    // The inline path means a caller already on the main queue can see its completion run before
    // this function returns.
    if (queue == platform::DispatchQueue::main() && queue->isCurrent()) return completion(error);
    queue->async([completion, error] { completion(error); });
}
}  // namespace

TWLNikonCamera::TWLNikonCamera(TWLNikonPTPDevicePtr device)
    : device_(std::move(device)), initialPropertyCodesToLoad_(generateInitialPropertyCodesList()) {}

// Weak and shared pointers to the camera exist only once a shared_ptr owns it, so the delegate and
// the property wrapper are attached here and not in the constructor. A camera made any other way
// would have no wrapper, and the property calls use it without a check.
std::shared_ptr<TWLNikonCamera> TWLNikonCamera::create(const TWLNikonPTPDevicePtr& device) {
    setUpOnce();
    std::shared_ptr<TWLNikonCamera> camera(new TWLNikonCamera(device));
    device->setDelegate(camera);
    camera->propertyAPIWrapper_ = std::make_unique<LegacyPropertyAPIWrapper>(camera, camera);
    return camera;
}

// Runs in the constructor, before device info is known, so the conversions are used with both
// flags false and no model name. Codes that depend on those flags therefore have to come from the
// fixed list below if they are to be loaded at all.
QList<quint32> TWLNikonCamera::generateInitialPropertyCodesList() {
    const NikonValueConversions plain;
    QList<quint32> codes;
    for (quint64 identifier = 0; identifier <= 32; ++identifier) {
        const quint32 code = plain.nikonPropertyCodeFromUniversalPropertyIdentifier(identifier);
        // A result equal to the identifier is an untranslated one and no property code. The
        // contains check keeps a code shared by two identifiers from being loaded twice.
        if (code != undefinedPropertyCode && code != identifier && !codes.contains(code)) codes.append(code);
    }
    for (quint32 code : {0xD0B4, 0x500F, 0xD069, 0x5018, 0xD1A3, 0xD1BD, 0x5011, 0xD1AC, 0x500D, 0x501C, 0x5007, 0x500E,
                         0xD1A6, 0xD0A4, 0xD1F0, 0xD0A0})
        if (!codes.contains(code)) codes.append(code);
    return codes;
}

// Builds a fresh snapshot on each call, so flags that change while connecting take effect from the
// next call on. Keeping a copy across the connection would translate with the old flags.
NikonValueConversions TWLNikonCamera::valueConversions() const {
    NikonValueConversions c;
    c.usesExtendedISOPropertyCode = usesExtendedISOPropertyCode_;
    c.usesLiveViewZoomArea = usesLiveViewZoomArea_;
    if (const auto s = service()) c.cameraModelName = s->model();
    return c;
}

// Matches the end of the model name without regard to case, so a name such as "NIKON D7100" counts
// and one ending in "D7200" does not. A camera without a service is treated as a network one, but
// without device info the answer is false.
bool TWLNikonCamera::isOnExtremelySlowWiFi() const {
    if (cameraTransport() == TWLCameraTransport::USB) return false;
    const auto info = deviceInfo();
    if (!info) return false;
    const QString model = info->model();
    for (const char* slow : {"D610", "D600", "D3200", "D3300", "D5200", "D7100", "Df"})
        if (model.endsWith(QLatin1String(slow), Qt::CaseInsensitive)) return true;
    return false;
}

// False while there is no device info, which makes the checks built on it false as well.
bool TWLNikonCamera::cameraSupportsVideoRecording() const {
    const auto info = device_->deviceInfo();
    return info && info->supportsOperation(0x920A);
}

// A separate selector between stills and movies shows up as a loaded live view mode property.
// Until the descriptions are loaded the store is empty, so a camera with video looks unified; the
// categories stay None until the connection is complete, which hides that.
bool TWLNikonCamera::cameraHasUnifiedMovieAndStillsMode() const {
    return cameraSupportsVideoRecording() && !propertyDescriptionStore_.contains(liveViewModePropertyCode);
}

// Needs both the network transport and the operation: the same camera on USB gives false, and its
// storage then counts as a usable command category.
bool TWLNikonCamera::storageIsAccessedViaLongPoll() const {
    const auto info = device_->deviceInfo();
    return cameraTransport() == TWLCameraTransport::Network && info && info->supportsOperation(storageLongPollOperation);
}

// Compares the services and not the objects, so two camera objects for one service can be equal.
// Without a service nothing is equal, not even the camera to itself.
bool TWLNikonCamera::isEqual(const TWLNikonCamera& other) const {
    const auto mine = service(), theirs = other.service();
    return mine && theirs && mine->isEqual(*theirs);
}

QString TWLNikonCamera::friendlyIdentifier() const {
    const auto s = service();
    return s ? s->serialNumber() : QString();
}

std::shared_ptr<TWLDeviceInfo> TWLNikonCamera::deviceInfo() const { return device_->deviceInfo(); }

std::shared_ptr<TWLCameraDiscoveryService> TWLNikonCamera::service() const { return device_->service(); }

TWLCameraTransport TWLNikonCamera::cameraTransport() const {
    const auto s = service();
    // The fallback is the network, so code that asks for USB must not take "not USB" as proof that
    // a service exists.
    return s ? s->transport() : TWLCameraTransport::Network;
}

QString TWLNikonCamera::friendlyDisplayName() const {
    const auto s = service();
    return s ? s->model() : QString();
}

// ---- Connection

void TWLNikonCamera::connectWithAuthenticationRequestCallback(AuthenticationRequestCallback authenticationRequestCallback,
                                                              AuthenticationResolvedCallback authenticationResolvedCallback,
                                                              ConnectionCompletion completionCallback) {
    connectWithFlags({}, std::move(authenticationRequestCallback), std::move(authenticationResolvedCallback),
                     std::move(completionCallback));
}

// The order is fixed: device connection, flags from the device info, initial properties, exposure
// result, burst number, optional clock, storages. Each step relies on what the earlier ones
// stored. The callbacks hold the camera weakly, so a pending connection does not keep it alive.
void TWLNikonCamera::connectWithFlags(const QVariantMap& flags, AuthenticationRequestCallback authenticationRequestCallback,
                                      AuthenticationResolvedCallback authenticationResolvedCallback,
                                      ConnectionCompletion completionCallback) {
    setConnectionState(TWLCameraConnectionState::Connecting);
    refreshDerivedState();
    // A missing flag gives an invalid QVariant, which reads as false, so the clock is left alone
    // unless the caller asks for it.
    const bool syncClock = flags.value(QLatin1String(syncClockFlag)).toBool();
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    device_->connectToDevice(
        [weak, completionCallback, syncClock](const std::optional<platform::Error>& error) {
            auto self = weak.lock();
            if (!self) {
                if (completionCallback)
                    completionCallback(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected), std::nullopt);
                return;
            }
            if (error) {
                // The state goes back before the completion runs, so a caller that looks at the
                // camera from its completion sees it as not connected.
                self->setConnectionState(TWLCameraConnectionState::NotConnected);
                self->refreshDerivedState();
                if (completionCallback) completionCallback(error, std::nullopt);
                return;
            }
            const auto info = self->device_->deviceInfo();
            // Both flags choose between property codes, so they must be set before the properties
            // load. The notifications after loading already translate codes with them.
            self->usesExtendedISOPropertyCode_ = info && info->supportsProperty(extendedISOPropertyCode);
            self->usesLiveViewZoomArea_ = info && info->supportsProperty(liveViewZoomAreaPropertyCode);
            self->updateInitialProperties([weak, completionCallback, syncClock](const auto&) {
                auto self = weak.lock();
                if (!self) return;
                // Reads mode, aperture and shutter speed from the store, so it has to come after
                // the load.
                self->updateAEResultWithCurrentValues();
                // The value written is the camera's limit but at most 6: a limit of 4 gives 4, a
                // limit of 100 gives 6, and an unknown limit starts from 10 and also gives 6. The
                // outcome of the write is not looked at, so a camera that refuses it still
                // connects.
                quint64 burst = 10;
                if (const auto limit = self->propertyDescription(burstLimitPropertyCode);
                    limit && limit->currentNikonValue.isValid())
                    burst = limit->currentNikonValue.toULongLong();
                self->setNikonValue(
                    QVariant::fromValue<qulonglong>(std::min<quint64>(burst, 6)), burstNumberPropertyCode,
                    [weak, completionCallback, syncClock](const auto&) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (!syncClock) return self->finishConnection({}, completionCallback);
                        self->updateClockTo(platform::Clock::shared().currentDate(),
                                            [weak, completionCallback](const std::optional<platform::Error>& error) {
                                                auto self = weak.lock();
                                                if (!self) return;
                                                // A clock that cannot be set becomes a warning and
                                                // does not end the connection.
                                                QList<TWLCameraConnectionWarning> warnings;
                                                if (error)
                                                    warnings.append(TWLCameraConnectionWarning(
                                                        TWLCameraConnectionWarningCategory::Misc,
                                                        TWLCameraConnectionWarningType::ClockSyncFailed));
                                                self->finishConnection(warnings, completionCallback);
                                            });
                    },
                    platform::DispatchQueue::main());
            });
        },
        [authenticationRequestCallback](std::shared_ptr<TWLCameraAuthenticationContext> context) {
            if (authenticationRequestCallback) authenticationRequestCallback(context);
        },
        [authenticationResolvedCallback] {
            if (authenticationResolvedCallback) authenticationResolvedCallback();
        });
}

// Last step of connecting. A storage error is handed to the completion, but the camera still
// becomes Connected, so callers must look at the state as well as the error.
void TWLNikonCamera::finishConnection(const QList<TWLCameraConnectionWarning>& gathered, ConnectionCompletion completion) {
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    updateStorages([weak, gathered, completion](const std::optional<platform::Error>& storageError) {
        auto self = weak.lock();
        if (!self) return;
    QList<TWLCameraConnectionWarning> warnings = gathered;
    // Such a camera can shoot, but its shots never reach us: say so.
    if (self->storageIsAccessedViaLongPoll())
        warnings.append(TWLCameraConnectionWarning(TWLCameraConnectionWarningCategory::FilesystemAccess,
                                                   TWLCameraConnectionWarningType::LowerThanExpectedFunctionality));
    if (!warnings.isEmpty()) self->setConnectionWarnings(warnings);
    self->propertyAPIWrapper_->propertyProviderDidChangeExposurePropertyMirroringState();
    // The state must change before the refresh, because both computed values are None in any other
    // state.
    self->setConnectionState(TWLCameraConnectionState::Connected);
    self->refreshDerivedState();
    // The completion gets no list at all when there are no warnings, so a list that is present has
    // at least one entry.
    if (completion)
        completion(storageError, self->connectionWarnings().isEmpty()
                                     ? std::nullopt
                                     : std::optional<QList<TWLCameraConnectionWarning>>(self->connectionWarnings()));
    // Shots held back while connecting are offered after the completion, when the state is
    // Connected and the caller has been told.
    self->deliverCameraInitiatedStorageFromSDRAMQueueIfAble();
    });
}

void TWLNikonCamera::disconnectWithFlags(const QVariantMap&, TWLErrorCompletion completionCallback,
                                         const platform::DispatchQueuePtr& callbackQueue) {
    disconnect(std::move(completionCallback), callbackQueue);
}

// The three steps run one after another, and the first two go on to the next whatever their
// result, so a camera that no longer answers properly can still be closed. The strong pointer
// keeps the camera alive through these two steps, even if the caller lets go of it at once.
void TWLNikonCamera::disconnect(TWLErrorCompletion completionCallback, const platform::DispatchQueuePtr& callbackQueue) {
    const auto queue = callbackQueue ? callbackQueue : platform::DispatchQueue::main();
    beginRequestedDisconnection();
    refreshDerivedState();
    // New shots go to the camera's own card again and live view ends (neither
    // outcome is looked at), then the device closes.
    auto self = shared_from_this();
    setValue(
        QVariant::fromValue<qulonglong>(imageDestinationCard), TWLPropertyIdentifier::ImageDestination,
        [self, completionCallback, queue](const auto&) {
            self->endLiveViewStream(
                [self, completionCallback, queue](const auto&) {
                    // From here the camera is held weakly, so the device's callback does not
                    // prolong its life. The completion runs even if the camera is gone by then.
                    std::weak_ptr<TWLNikonCamera> weak = self;
                    self->device_->disconnectFromDevice(
                        [weak, completionCallback](const std::optional<platform::Error>& error) {
                            auto self = weak.lock();
                            if (self) self->resetNetworkState();
                            if (completionCallback) completionCallback(error);
                            // Must stay after resetNetworkState, which reads this flag to choose
                            // the reason live view ended. Clearing it earlier would report a
                            // requested disconnection as a failure.
                            if (self) self->setDisconnectionWasExpected(false);
                        },
                        queue);
                },
                queue);
        },
        queue);
}

// Shared by the requested disconnection and the lost connection; the expected flag tells them
// apart. Transfers still queued or in progress are dropped, since they belong to the connection
// that has ended.
void TWLNikonCamera::resetNetworkState() {
    setConnectionState(TWLCameraConnectionState::NotConnected);
    refreshDerivedState();
    cameraInitiatedTransferFromSDRAMQueue_.clear();
    inProgressTransferFromSDRAM_.reset();
    if (disconnectionWasExpected())
        resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
    else
        resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason::Failed,
                                     TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
}

// The reset is moved to the main queue, where the other state changes made here are delivered. The
// camera may be released before the block runs, hence the weak pointer.
void TWLNikonCamera::deviceDidEncounterConnectionFailure(TWLPTPDevice&) {
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->resetNetworkState();
    });
}


// ---- Functionality and categories

TWLCameraSupportedFunctionality TWLNikonCamera::computedSupportedFunctionality() const {
    if (connectionState() != TWLCameraConnectionState::Connected) return TWLCameraSupportedFunctionality::None;
    // These bits hold for each connected camera and the rest are added by what the device info
    // lists. With all three additions, 0xC370 becomes 0xD370, then 0xD770, then 0x2D770.
    quint64 bits = 0xC370;
    const auto info = device_->deviceInfo();
    if (info && info->supportsOperation(0x9204)) bits |= 0x1000;
    if (info && (info->supportsProperty(0xD1A3) || info->supportsProperty(0xD1BD))) bits |= 0x400;
    if (cameraSupportsVideoRecording()) bits |= 0x20000;
    return TWLCameraSupportedFunctionality(bits);
}

// Bit 2 stands for file access, and bits 1 and 4 for stills and movies. With usable storage a
// unified camera gives 2 | 5 = 7, and one with a selector gives 3 in stills and 6 in movie mode.
// With long-poll storage the same cases give 5, 1 and 4.
TWLCameraAvailableCommandCategory TWLNikonCamera::computedCommandCategories() const {
    if (connectionState() != TWLCameraConnectionState::Connected) return TWLCameraAvailableCommandCategory::None;
    quint64 bits = storageIsAccessedViaLongPoll() ? 0 : 2;
    if (cameraHasUnifiedMovieAndStillsMode())
        bits |= 5;
    else
        bits |= liveViewMode_ == 1 ? 4 : 1;
    return TWLCameraAvailableCommandCategory(bits);
}

// Has to be called after each change of the connection state or the live view mode. Nothing
// recomputes these values on reading, so without the call observers keep the old ones.
void TWLNikonCamera::refreshDerivedState() {
    setSupportedFunctionality(computedSupportedFunctionality());
    setCurrentCommandCategoriesValue(computedCommandCategories());
}

void TWLNikonCamera::setLiveViewMode(quint8 mode) {
    liveViewMode_ = mode;
    refreshDerivedState();
}

// Tells whether the camera could ever be in these categories, not whether it is now. Asking for 1
// and 4 together works only on a unified camera, and a value of 8 or more has an unknown bit and
// is refused.
bool TWLNikonCamera::supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const {
    const quint64 bits = rawValue(categories);
    if ((bits & 5) == 5 && !cameraHasUnifiedMovieAndStillsMode()) return false;
    if ((bits & 4) && !cameraSupportsVideoRecording()) return false;
    if ((bits & 2) && storageIsAccessedViaLongPoll()) return false;
    return bits < 8;
}

void TWLNikonCamera::setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories, TWLErrorCompletion completion) {
    const quint64 requested = rawValue(categories);
    const auto main = platform::DispatchQueue::main();
    // Done at once only when every requested category is current.
    if ((rawValue(currentCommandCategories()) & requested) == requested && requested != 0)
        return deliver(main, [completion] { if (completion) completion(std::nullopt); });
    if (!supportsCommandCategories(categories))
        return deliverError(main, completion, TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidInput));
    const auto mode = propertyDescription(liveViewModePropertyCode);
    if (!mode) return deliverError(main, completion, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
    // A selector that can be read but not written is a switch on the camera's body, so the user
    // has to turn it.
    if (!mode->isReadWrite)
        return deliverError(main, completion, TWLError::errorWithTWLErrorCode(TWLErrorCode::RequiresPhysicalInteraction));
    // Only bit 4 decides the value: 4 and 6 write 1, while 1 and 3 write 0. The current categories
    // follow through setNikonValue, which on success reports the new mode to setLiveViewMode.
    setNikonValue(QVariant::fromValue<qulonglong>((requested & 4) ? 1 : 0), liveViewModePropertyCode, completion, main);
}

// ---- Clock and exposure

void TWLNikonCamera::updateClockTo(const QDateTime& date, TWLErrorCompletion completion) {
    if (!propertyDescription(dateTimePropertyCode))
        return deliverError(platform::DispatchQueue::main(), completion,
                            TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
    // The camera keeps local time without a zone, so the date is converted first. The text has the
    // form of eight digits, a T and six digits, 15 characters in all.
    const QString text = date.toLocalTime().toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    DataWriter w;
    // A PTP string starts with a count of its UTF-16 units including the closing null, so 15
    // characters give a count of 16.
    w.writeU8(quint8(text.size() + 1)).writeUtf16LittleEndian(text, true);
    // Goes past setNikonValue, so the stored description keeps its old value and no observer is
    // called.
    setDataValue(w.take(), dateTimePropertyCode, completion, platform::DispatchQueue::main());
}

// The mode decides what the result holds: 4 and 5 give no result, 2 gives the aperture alone, 3
// the shutter speed alone, and others both. A value that is missing or of another kind leaves its
// field null. A mode not yet loaded reads as 0 and so falls under "both".
void TWLNikonCamera::updateAEResultWithCurrentValues() {
    const quint64 mode = valueForProperty(TWLPropertyIdentifier(9)).toULongLong();
    if (mode == 4 || mode == 5) {
        // Observers hear of the removal only if there was a result to remove.
        if (autoexposureResult_) {
            willChangeValue(AutoexposureResultKey);
            autoexposureResult_.reset();
            didChangeValue(AutoexposureResultKey);
        }
        return;
    }
    using ExposurePtr = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;
    // A new object is made each time and put in place between the two change calls, so a result
    // handed out earlier does not change under its holder.
    auto result = std::make_shared<TWLCameraAEResult>();
    if (mode != 3)
        result->apertureValue =
            std::dynamic_pointer_cast<Exvara::TWLApertureValue>(valueForProperty(TWLPropertyIdentifier(2)).value<ExposurePtr>());
    if (mode != 2)
        result->shutterSpeed = std::dynamic_pointer_cast<Exvara::TWLShutterSpeedValue>(
            valueForProperty(TWLPropertyIdentifier(1)).value<ExposurePtr>());
    willChangeValue(AutoexposureResultKey);
    autoexposureResult_ = result;
    didChangeValue(AutoexposureResultKey);
}

// ---- Readiness

void TWLNikonCamera::pollForDeviceReadyThen(ReadinessCompletion then, const platform::DispatchQueuePtr& queue) {
    pollForDeviceReadyWithBusyCodes({deviceBusy}, std::move(then), queue);
}

// Asks again and again until the camera gives a code that is not in the busy list, or time runs
// out. The given queue carries the command's answers, while the completion runs on the main queue.
void TWLNikonCamera::pollForDeviceReadyWithBusyCodes(const QList<quint16>& busyCodes, ReadinessCompletion then,
                                                     const platform::DispatchQueuePtr& queue) {
    const auto deadline = platform::Clock::shared().now() + platform::seconds(readinessPollLimit);
    auto ask = std::make_shared<std::function<void()>>();
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    // The function refers to itself weakly, as a strong reference would form a cycle and never be
    // freed. The pending command or the delayed block holds the strong one, so the function lives
    // exactly as long as another round may follow.
    std::weak_ptr<std::function<void()>> weakAsk = ask;
    *ask = [weak, weakAsk, busyCodes, then, queue, deadline] {
        auto self = weak.lock();
        if (!self) return then(std::nullopt, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
        self->isWaitingForBusyDevice_ = true;
        auto finish = [weak, then](std::optional<quint16> code, const std::optional<platform::Error>& error) {
            // The flag is cleared on the main queue just before the completion, so the completion
            // may start a new wait and have its flag stay set.
            platform::DispatchQueue::main()->async([weak, then, code, error] {
                if (auto s = weak.lock()) s->isWaitingForBusyDevice_ = false;
                then(code, error);
            });
        };
        auto again = weakAsk.lock();
        self->device_->sendPTPCommand(
            deviceReadyOperation, std::nullopt, queue,
            [weak, again, busyCodes, finish, deadline](const std::optional<platform::Error>& error,
                                                       const std::optional<TWLPTPMessage>& response) {
                auto self = weak.lock();
                if (!self || !self->device_->connected())
                    return finish(std::nullopt, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
                if (error || !response) return finish(std::nullopt, error);
                const quint16 code = response->responseCode();
                // Any code outside the list ends the wait without an error, including codes for
                // failures. Callers must check the code and not just the missing error.
                if (!busyCodes.contains(code)) return finish(code, std::nullopt);
                // Gives up when the next round would start after the deadline. With a limit of 10
                // seconds and an interval of 1, a busy answer at 9.5 seconds ends the wait at
                // once, as the next round would come at 10.5.
                if (platform::Clock::shared().now() + platform::seconds(readinessPollInterval) > deadline)
                    return finish(std::nullopt, TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout));
                platform::DispatchQueue::main()->asyncAfter(readinessPollInterval, [again] { (*again)(); });
            });
    };
    platform::DispatchQueue::main()->async([ask] { (*ask)(); });
}

// ---- Properties

void TWLNikonCamera::updateInitialProperties(TWLErrorCompletion completion) {
    // The loader takes codes off this list, so it works on a copy; the member stays whole for the
    // next connection.
    auto codes = std::make_shared<QList<quint32>>(initialPropertyCodesToLoad_);
    auto loaded = std::make_shared<QHash<quint32, TWLNikonPropertyDescriptionPtr>>();
    loaded->reserve(codes->size());
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    // Descriptions gather in a separate table and replace the store in one step, so readers see
    // the old set or the new one and no mixture.
    loadPropertyCodes(codes, loaded, [weak, loaded, completion](const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        self->willChangeValue(KnownPropertyIdentifiersKey);
        // A camera may describe this property without listing it in its device info. The flag must
        // be set before the notifications below, which translate codes with it.
        if (loaded->contains(liveViewZoomAreaPropertyCode)) self->usesLiveViewZoomArea_ = true;
        self->propertyDescriptionStore_ = *loaded;
        self->didChangeValue(KnownPropertyIdentifiersKey);
        self->propertyAPIWrapper_->knownPropertiesDidChange();
        // Runs after the whole store is in place, because a change in one property can look up and
        // update others. For each property the settable values are reported before the value.
        for (const auto& d : *loaded) {
            self->handleValidSettableValuesForNikonPropertyCodeChanged(d->property);
            self->handleValueForNikonPropertyCodeChanged(d->property);
        }
        if (completion) completion(error);
    });
}

// Loads one code at a time: each answer starts the next request, until the list is empty. A
// property that fails is left out and the rest still load, so the final callback reports no error.
void TWLNikonCamera::loadPropertyCodes(std::shared_ptr<QList<quint32>> codes,
                                       std::shared_ptr<QHash<quint32, TWLNikonPropertyDescriptionPtr>> loaded,
                                       TWLErrorCompletion then) {
    if (codes->isEmpty()) return then(std::nullopt);
    const quint32 code = codes->takeFirst();
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    loadPropertyCode(code, [weak, codes, loaded, then](const auto&, const TWLNikonPropertyDescriptionPtr& description) {
        auto self = weak.lock();
        if (!self) return;
        // The key is the code stated in the description itself, which later lookups also use.
        if (description) loaded->insert(description->property, description);
        self->loadPropertyCodes(codes, loaded, then);
    });
}

// Calls back with either an error or a description. An error from the transport comes before the
// response code, and an answer that is missing counts as code 0, which is not OK.
void TWLNikonCamera::loadPropertyCode(
    quint32 code, std::function<void(const std::optional<platform::Error>&, const TWLNikonPropertyDescriptionPtr&)> callback) {
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    device_->sendPTPCommand(
        getDevicePropDescOperation, DataWriter().writeU32(code).take(),
        [weak, callback](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
            const quint16 responseCode = response ? response->responseCode() : 0;
            if (error || responseCode != responseOK) {
                TWL_LOG_ERROR(QStringLiteral("Getting property description got error %1, response code 0x%2")
                                  .arg(error ? error->localizedDescription() : QStringLiteral("(null)"))
                                  .arg(responseCode, 0, 16));
                return callback(error ? *error : TWLError::errorWithCameraResponseCode(responseCode, TWLErrorCameraDomain::Nikon),
                                nullptr);
            }
            auto self = weak.lock();
            // The camera may be gone by now, in which case the description is built with a null
            // camera pointer.
            callback(std::nullopt, TWLNikonPropertyDescription::initWithPropertyDescriptionPayload(
                                       response->dataPhase().value_or(QByteArray()), self.get()));
        });
}

// To be called after the stored description has changed, since observers are given what the store
// holds now. The property's own observers come first, then those of the properties it affects.
void TWLNikonCamera::handleValueForNikonPropertyCodeChanged(quint32 code) {
    const auto conversions = valueConversions();
    QList<quint64> notify{conversions.universalPropertyIdentifierFromNikonPropertyCode(code)};
    const auto description = propertyDescription(code);
    // Done before the observers run, so that they find the command categories already matching the
    // new mode. An invalid or text value leaves the mode as it was.
    if (code == liveViewModePropertyCode && description && description->currentNikonValue.isValid() &&
        description->currentNikonValue.typeId() != QMetaType::QString)
        setLiveViewMode(quint8(description->currentNikonValue.toULongLong()));
    if (description)
        if (const auto affected = description->valueAffectsUniversalValuesOfOtherProperties())
            for (quint64 identifier : *affected) {
                const quint32 other = conversions.nikonPropertyCodeFromUniversalPropertyIdentifier(identifier);
                // The dependent description must take in the change before its settable values and
                // its value are reported, or observers would get those of the old state.
                if (const auto d = propertyDescription(other)) d->noteValueForAffectingPropertyChanged(*description);
                notify.append(identifier);
                handleValidSettableValuesForNikonPropertyCodeChanged(other);
            }
    for (quint64 identifier : notify) {
        const auto observers = valueObserverStore_.find(identifier);
        // Without observers the value and its display text are not worked out at all.
        if (observers == valueObserverStore_.end()) continue;
        const auto id = TWLPropertyIdentifier(identifier);
        const QVariant value = valueForProperty(id);
        const QString text = localizedDisplayValueForProperty(id);
        // Goes through a copy of the list, so a block may add or remove observers while it runs.
        // One removed during the round can still be called once more.
        for (const auto& [token, block] : QList(observers->second)) block(id, value, text);
    }
}

void TWLNikonCamera::handleValidSettableValuesForNikonPropertyCodeChanged(quint32 code) {
    const quint64 identifier = valueConversions().universalPropertyIdentifierFromNikonPropertyCode(code);
    const auto observers = validObserverStore_.find(identifier);
    if (observers == validObserverStore_.end()) return;
    const auto id = TWLPropertyIdentifier(identifier);
    const QVariantList values = validSettableValuesForProperty(id);
    for (const auto& [token, block] : QList(observers->second)) block(id, values);
}

// Writes a raw value and, on success, records it in the stored description without reading it back
// from the camera. Observers hear of it before the completion runs.
void TWLNikonCamera::setNikonValue(const QVariant& raw, quint32 code, TWLErrorCompletion completion,
                                   const platform::DispatchQueuePtr& callbackQueue) {
    const auto queue = callbackQueue ? callbackQueue : platform::DispatchQueue::main();
    const auto description = propertyDescription(code);
    // Without a description the value's type is unknown and it cannot be encoded. The payload then
    // stays empty, and setDataValue answers with InvalidPropertyValue without sending anything.
    const std::optional<QByteArray> payload = description ? description->dataPayloadForNikonValue(raw) : std::nullopt;
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    setDataValue(
        payload, description ? description->property : code,
        [weak, raw, code, completion, queue](const std::optional<platform::Error>& error) {
            // This part runs on the main queue whichever queue the caller chose, so store and
            // observers are touched there; only the completion goes to the caller's queue.
            if (!error)
                if (auto self = weak.lock())
                    if (const auto d = self->propertyDescription(code)) {
                        d->handleSuccessfulSetValueRequestWithNikonValue(raw, *self);
                        self->handleValueForNikonPropertyCodeChanged(code);
                    }
            deliverOn(queue, completion, error);
        },
        platform::DispatchQueue::main());
}

void TWLNikonCamera::setDataValue(const std::optional<QByteArray>& data, quint32 code, TWLErrorCompletion completion,
                                  const platform::DispatchQueuePtr& callbackQueue) {
    const auto queue = callbackQueue ? callbackQueue : platform::DispatchQueue::main();
    // An empty payload is refused before it reaches the camera. The completion still comes later
    // through the queue and not from within this call.
    if (!data || data->isEmpty()) {
        if (completion)
            queue->async([completion] { completion(TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidPropertyValue)); });
        return;
    }
    device_->sendPTPMessage(
        TWLPTPMessage(TWLPTPMessage::typeCommand, setDevicePropValueOperation, QList<quint32>{code}, *data), nullptr, queue,
        [completion](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
            if (!completion) return;
            if (error) return completion(error);
            // No response counts as code 0 and so as an error; success needs an explicit OK.
            const quint16 code = response ? response->responseCode() : 0;
            completion(code == responseOK ? std::nullopt
                                          : std::optional(TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Nikon)));
        });
}

// ---- Older per-identifier calls

QList<TWLPropertyIdentifier> TWLNikonCamera::knownProperties() const {
    // Several Nikon codes can stand for one identifier, which is then listed once. The store is a
    // hash, so the order is not fixed.
    QList<TWLPropertyIdentifier> known;
    for (const auto& d : propertyDescriptionStore_) {
        const auto id = TWLPropertyIdentifier(d->universalPropertyIdentifier);
        if (!known.contains(id)) known.append(id);
    }
    return known;
}

// Answers from the store without asking the camera. An identifier that was not loaded gives an
// invalid QVariant.
QVariant TWLNikonCamera::valueForProperty(TWLPropertyIdentifier identifier) const {
    const auto d = propertyDescription(valueConversions().nikonPropertyCodeFromUniversalPropertyIdentifier(rawValue(identifier)));
    return d ? d->currentUniversalValue : QVariant();
}

QVariantList TWLNikonCamera::validSettableValuesForProperty(TWLPropertyIdentifier identifier) const {
    const auto d = propertyDescription(valueConversions().nikonPropertyCodeFromUniversalPropertyIdentifier(rawValue(identifier)));
    // An empty list can mean that the property is not loaded or that it has no settable values;
    // the two look alike here.
    return d ? d->validSettableUniversalValues.value_or(QVariantList()) : QVariantList();
}

QString TWLNikonCamera::localizedDisplayValueForProperty(TWLPropertyIdentifier identifier) const {
    return localizedDisplayValueForValue(valueForProperty(identifier), identifier);
}

QString TWLNikonCamera::localizedDisplayValueForValue(const QVariant& value, TWLPropertyIdentifier identifier) const {
    return valueConversions().localizedDisplayValueForValue(value, rawValue(identifier));
}

QString TWLNikonCamera::localizedDisplayNameForProperty(TWLPropertyIdentifier identifier) const {
    return NikonValueConversions::localizedDisplayNameForProperty(rawValue(identifier));
}

std::shared_ptr<TWLPropertyProxy> TWLNikonCamera::proxyForProperty(TWLPropertyIdentifier identifier) {
    // The reference is to the entry in the store, so the proxy made on the first request is kept
    // there and returned from then on.
    auto& proxy = proxyStore_[rawValue(identifier)];
    if (!proxy) proxy = TWLNikonPropertyProxy::create(identifier, shared_from_this());
    return proxy;
}

void TWLNikonCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completionCallback) {
    setValue(value, identifier, std::move(completionCallback), platform::DispatchQueue::main());
}

void TWLNikonCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completionCallback,
                              const platform::DispatchQueuePtr& callbackQueue) {
    const auto conversions = valueConversions();
    const quint32 code = conversions.nikonPropertyCodeFromUniversalPropertyIdentifier(rawValue(identifier));
    const auto d = propertyDescription(code);
    // The valid raw values let the conversion settle on one the camera offers. Without a
    // description there are none, and the write then fails in setNikonValue.
    const QVariant raw = conversions.nikonValueForUniversalValue(value, rawValue(identifier),
                                                                 d ? d->validNikonValues : std::nullopt);
    setNikonValue(raw, code, std::move(completionCallback), callbackQueue);
}

// Registers for later changes and does not report the current value. The token is the one way to
// remove the block, so the same block added twice gets two tokens.
QString TWLNikonCamera::observeChangesToProperty(TWLPropertyIdentifier identifier, ValueObserver block) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    valueObserverStore_[rawValue(identifier)].append({token, std::move(block)});
    return token;
}

// The identifier must be the one used when registering. An unknown token or identifier changes
// nothing.
void TWLNikonCamera::removePropertyObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) {
    if (auto it = valueObserverStore_.find(rawValue(identifier)); it != valueObserverStore_.end())
        it->second.removeIf([&](const auto& entry) { return entry.first == token; });
}

// Kept in a store of its own, so its tokens work with removeSettableValuesObserverForProperty and
// not with the removal for value observers.
QString TWLNikonCamera::observeValidSettableValuesForProperty(TWLPropertyIdentifier identifier, SettableValuesObserver block) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    validObserverStore_[rawValue(identifier)].append({token, std::move(block)});
    return token;
}

void TWLNikonCamera::removeSettableValuesObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) {
    if (auto it = validObserverStore_.find(rawValue(identifier)); it != validObserverStore_.end())
        it->second.removeIf([&](const auto& entry) { return entry.first == token; });
}

TWLCameraPropertyPtr TWLNikonCamera::propertyWithIdentifier(TWLPropertyIdentifier identifier) {
    return propertyAPIWrapper_->propertyWithIdentifier(identifier);
}

QList<TWLCameraPropertyPtr> TWLNikonCamera::populatedPropertiesInCategory(TWLPropertyCategory category) {
    return propertyAPIWrapper_->populatedPropertiesInCategory(category);
}

// ---- Not supported

void TWLNikonCamera::notAvailable(const TWLErrorCompletion& completion) {
    // Reports through the completion on the main queue, so callers handle an unsupported call like
    // any other failure.
    deliverError(platform::DispatchQueue::main(), completion, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
}

// The point is ignored and nothing is sent to the camera.
void TWLNikonCamera::setLiveViewZoomCenterPoint(const QPointF&, TWLErrorCompletion completion) { notAvailable(completion); }
void TWLNikonCamera::setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>&, TWLErrorCompletion completion) {
    notAvailable(completion);
}

}  // namespace TarnwellCore
