// The Sony HTTP camera: identity, the connection steps, the disconnection
// watch and disconnection, request sequences, camera functions and command
// categories.

#include "TarnwellCore/Sony/TWLSonyCamera.h"

#include "TarnwellCore/Core/LegacyPropertyAPIWrapper.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Discovery/WiFiReachability.h"
#include "TarnwellCore/Sony/Filesystem/TWLSonyFileStorage.h"
#include "TarnwellCore/Sony/TWLSonyAPI.h"
#include "TarnwellCore/Sony/TWLSonyDiscoveredDeviceInfo.h"
#include "TarnwellCore/Sony/TWLSonyJSONRequestBuilder.h"
#include "TarnwellCore/Sony/TWLSonyLiveViewStreamer.h"
#include "platform/foundation/AssertOn.h"
#include "TarnwellCore/UtilityHelpers/MainQueueTimer.h"

namespace TarnwellCore {

namespace {

// An absent response, a missing "result" and a result that isn't an array all give an empty array.
// QJsonArray::at() yields an undefined value beyond the end, so callers can chain at(0).toString()
// and get empty text without checking the size first.
QJsonArray resultOf(const std::optional<QJsonObject>& response) {
    return response ? response->value(QStringLiteral("result")).toArray() : QJsonArray();
}

platform::Error error(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

}  // namespace

// Construction takes two stages because weak_from_this() is still empty inside the constructor;
// the property wrapper can only be made once a shared_ptr owns the camera. Refusing a null
// deviceInfo here is what lets the other methods dereference deviceInfo_ without a check.
std::shared_ptr<TWLSonyCamera> TWLSonyCamera::create(const std::shared_ptr<TWLSonyDiscoveredDeviceInfo>& deviceInfo) {
    if (!deviceInfo) return nullptr;
    std::shared_ptr<TWLSonyCamera> camera(new TWLSonyCamera(deviceInfo));
    camera->setupPropertyWrapper();
    return camera;
}

TWLSonyCamera::TWLSonyCamera(std::shared_ptr<TWLSonyDiscoveredDeviceInfo> deviceInfo) : deviceInfo_(std::move(deviceInfo)) {
    // Bits 6, 8, 14 and 15.
    setSupportedFunctionality(TWLCameraSupportedFunctionality(49472));
    // currentCommandCategories() gives None unless the camera is connected, so its value can
    // change with the connection state alone; the dependency ties the two keys together.
    setDependentKeys(QString::fromLatin1(CurrentCommandCategoriesKey), {QString::fromLatin1(ConnectionStateKey)});
}

void TWLSonyCamera::setupPropertyWrapper() {
    propertyAPIWrapper_ = std::make_unique<LegacyPropertyAPIWrapper>(weak_from_this(), weak_from_this());
}

TWLSonyCamera::~TWLSonyCamera() {
    stopWatchingForDisconnection();
    // Time-outs of what waited for this camera go with it.
    cancelTimer(modeChangeTimer_);
    // Only the timers are cancelled. The waiting callbacks aren't called from here, nor is the
    // completion of a mode change still pending.
    for (QList<Waiter>& waiters : pendingApiAvailabilityCallbacks_)
        for (Waiter& waiter : waiters) cancelTimer(waiter.timer);
    if (liveViewStream_) liveViewStream_->setDelegate({});
}

QString TWLSonyCamera::friendlyIdentifier() const { return deviceInfo_->serialNumber(); }
std::shared_ptr<TWLDeviceInfo> TWLSonyCamera::deviceInfo() const { return deviceInfo_; }
std::shared_ptr<TWLCameraDiscoveryService> TWLSonyCamera::service() const { return deviceInfo_; }
QString TWLSonyCamera::friendlyDisplayName() const { return deviceInfo_->friendlyModelName(); }

// Storage devices and known properties are given as counts, not as lists. The storage count comes
// from storageDevices(), so it is 0 while that method hides the devices. Without an autoexposure
// result the value is an invalid QVariant.
QVariant TWLSonyCamera::valueForKey(const QString& key) const {
    if (key == QLatin1String(StorageDevicesKey)) return QVariant::fromValue<qsizetype>(storageDevices().size());
    if (key == QLatin1String(AutoexposureResultKey)) return autoexposureResult_ ? autoexposureResult_->description() : QVariant();
    if (key == QLatin1String(KnownPropertyIdentifiersKey)) return QVariant::fromValue<qsizetype>(knownProperties().size());
    return TWLCameraBase::valueForKey(key);
}

void TWLSonyCamera::sendCameraRequest(const QJsonObject& request,
                                      std::function<void(const std::optional<platform::Error>&, const std::optional<QJsonObject>&)> callback,
                                      double timeout) {
    deviceInfo_->sendRequest(request, QString::fromLatin1(TWLSonyAPIServiceCamera), timeout, std::move(callback));
}

// ---- Connection

void TWLSonyCamera::connectWithAuthenticationRequestCallback(AuthenticationRequestCallback authenticationRequestCallback,
                                                             AuthenticationResolvedCallback authenticationResolvedCallback,
                                                             ConnectionCompletion completionCallback) {
    connectWithFlags({}, std::move(authenticationRequestCallback), std::move(authenticationResolvedCallback),
                     std::move(completionCallback));
}

// Builds the list of connection steps and runs them one after another. Their order matters:
// cameraFunctionStep sets currentMode_ for the step that returns the camera to mode 0, and
// methodTypesStep fills supportedCameraApiNames_, which setMode and storageStep read. Neither
// authentication callback is used. The steps hold the camera weakly, so a pending connection
// doesn't keep it alive.
void TWLSonyCamera::connectWithFlags(const QVariantMap& flags, AuthenticationRequestCallback, AuthenticationResolvedCallback,
                                     ConnectionCompletion completionCallback) {
    platform::assertOnMain();
    const auto complete = [completionCallback](std::optional<platform::Error> error,
                                               std::optional<QList<TWLCameraConnectionWarning>> warnings) {
        if (completionCallback) deliver(nullptr, [completionCallback, error, warnings] { completionCallback(error, warnings); });
    };
    // Connecting, Connected and Disconnecting are all refused as busy, and the refusal leaves the
    // running state alone.
    if (connectionState() != TWLCameraConnectionState::NotConnected) return complete(error(TWLErrorCode::DeviceBusy), std::nullopt);
    setConnectionState(TWLCameraConnectionState::Connecting);
    ++eventLoopGeneration_;
    const bool syncClock = flags.value(QStringLiteral("TWLConnectionFlagSyncCameraClockToSystemClock")).toBool();
    auto weak = weakSelf();
    QList<Step> steps;
    steps.append([weak](TWLErrorCompletion done) {
        auto self = weak.lock();
        if (!self) return done(error(TWLErrorCode::NotConnected));
        self->deviceInfo_->resolveMetadata([done](const auto&, const std::optional<platform::Error>& e) { done(e); },
                                           platform::DispatchQueue::main());
    });
    steps.append([weak](TWLErrorCompletion done) {
        auto self = weak.lock();
        if (!self) return done(error(TWLErrorCode::NotConnected));
        self->getEventsWithLongPoll(false, true, done, platform::DispatchQueue::main());
    });
    steps.append(applicationInfoStep());
    steps.append(cameraFunctionStep());
    steps.append(methodTypesStep());
    steps.append([weak](TWLErrorCompletion done) {
        auto self = weak.lock();
        if (!self) return done(error(TWLErrorCode::NotConnected));
        self->setCameraAPIEnabled(true, done, platform::DispatchQueue::main());
    });
    // A camera found in mode 1 is switched back to 0 before the connection counts as made. If it
    // doesn't list the method for switching, setMode fails with NotAvailable and the whole
    // connection fails with it.
    steps.append([weak](TWLErrorCompletion done) {
        auto self = weak.lock();
        if (!self) return done(error(TWLErrorCode::NotConnected));
        if (self->currentMode_ == 0) return done(std::nullopt);
        self->setMode(0, done);
    });
    steps.append(driveModeStep());
    steps.append(storageStep());
    executeConnectionSteps(steps, [weak, complete, syncClock](const std::optional<platform::Error>& e) {
        auto self = weak.lock();
        if (!self) return complete(error(TWLErrorCode::NotConnected), std::nullopt);
        // The state is back at NotConnected before the error goes out, so the caller can try again
        // from its completion.
        if (e) {
            self->resetNetworkState();
            return complete(e, std::nullopt);
        }
        QList<TWLCameraConnectionWarning> warnings;
        // Asking for clock sync doesn't stop the connection; it succeeds with a warning that this
        // camera can't do it.
        if (syncClock)
            warnings.append(TWLCameraConnectionWarning(TWLCameraConnectionWarningCategory::Misc,
                                                       TWLCameraConnectionWarningType::ClockSyncNotSupported));
        // The warnings are stored before the state changes, so an observer of Connected already
        // finds them.
        self->setConnectionWarnings(warnings);
        self->setConnectionState(TWLCameraConnectionState::Connected);
        self->startWatchingForDisconnection();
        complete(std::nullopt, warnings);
    });
}

// Takes one step off its own copy of the list, runs it and calls itself with the rest from that
// step's completion. An empty list means success. The first error ends the chain: if the third of
// nine steps fails, the other six never run. Each step must call its completion exactly once;
// without a call the camera would stay in Connecting, and a second call would run the remaining
// steps twice.
void TWLSonyCamera::executeConnectionSteps(QList<Step> steps, TWLErrorCompletion then) {
    if (steps.isEmpty()) return deliverError(nullptr, then, std::nullopt);
    Step first = steps.takeFirst();
    auto weak = weakSelf();
    first([weak, steps, then](const std::optional<platform::Error>& e) {
        if (e) return deliverError(nullptr, then, e);
        if (auto self = weak.lock()) return self->executeConnectionSteps(steps, then);
        deliverError(nullptr, then, error(TWLErrorCode::NotConnected));
    });
}

TWLSonyCamera::Step TWLSonyCamera::applicationInfoStep() {
    auto weak = weakSelf();
    return [weak](TWLErrorCompletion done) {
        auto self = weak.lock();
        if (!self) return done(error(TWLErrorCode::NotConnected));
        self->sendCameraRequest(TWLSonyJSONRequestBuilder::buildGetApplicationInfoRequest(),
                                [weak, done](const auto& e, const auto& response) {
                                    auto self = weak.lock();
                                    if (e || !self) return done(e ? e : error(TWLErrorCode::NotConnected));
                                    const QJsonArray result = resultOf(response);
                                    // An answer with fewer than two entries is accepted, and the
                                    // stored version is left as it was.
                                    if (result.size() < 2) return done(std::nullopt);
                                    const QString name = result.at(0).toString().trimmed();
                                    const QString version = result.at(1).toString().trimmed();
                                    // The version is stored before it is judged, so it is known
                                    // even when the connection is then refused. A result of
                                    // ["App", "3.10"] gives "V3.10, App".
                                    self->deviceInfo_->setVersion(QStringLiteral("V%1, %2").arg(version, name));
                                    // Only this exact text is refused; "2.0.0" and "2.0.2" both
                                    // pass.
                                    if (version == QLatin1String("2.0.1")) return done(error(TWLErrorCode::CameraNeedsSoftwareUpdate));
                                    done(std::nullopt);
                                });
    };
}

// Finds out which mode the camera is in already. This step doesn't fail on an error answer: an
// error, an empty result or an unknown function name all count as mode 0, and only "Contents
// Transfer", in any letter case, gives mode 1.
TWLSonyCamera::Step TWLSonyCamera::cameraFunctionStep() {
    auto weak = weakSelf();
    return [weak](TWLErrorCompletion done) {
        auto self = weak.lock();
        if (!self) return done(error(TWLErrorCode::NotConnected));
        self->sendCameraRequest(TWLSonyJSONRequestBuilder::buildGetCameraFunctionRequest(),
                                [weak, done](const auto& e, const auto& response) {
                                    if (auto self = weak.lock()) {
                                        const QString function = resultOf(response).at(0).toString();
                                        self->setCurrentMode(
                                            !e && function.compare(QLatin1String("Contents Transfer"), Qt::CaseInsensitive) == 0 ? 1 : 0);
                                    }
                                    done(std::nullopt);
                                });
    };
}

TWLSonyCamera::Step TWLSonyCamera::methodTypesStep() {
    auto weak = weakSelf();
    return [weak](TWLErrorCompletion done) {
        auto self = weak.lock();
        if (!self) return done(error(TWLErrorCode::NotConnected));
        // Some cameras write `},"{` between results; mend it before reading.
        const auto modifier = [](const QByteArray& body) {
            if (body.isEmpty()) return body;
            QString text = QString::fromUtf8(body);
            // The closing quote of the earlier entry is what gets added: "{a},"{b}" becomes
            // "{a}","{b}". Without it the body isn't valid JSON and the parser would reject all of
            // it.
            text.replace(QStringLiteral("},\"{"), QStringLiteral("}\",\"{"));
            return text.toUtf8();
        };
        self->deviceInfo_->sendRequest(
            TWLSonyJSONRequestBuilder::buildGetMethodTypesRequestWithVersions({QString()}),
            QString::fromLatin1(TWLSonyAPIServiceCamera), TWLSonyHTTPRequestDefaultTimeout, modifier,
            [weak, done](const auto& e, const auto& response) {
                auto self = weak.lock();
                if (e || !self) return done(e ? e : error(TWLErrorCode::NotConnected));
                QStringList names;
                // "1.0" is the floor. A getEvent entry replaces it only with a higher number, so
                // entries for 1.0, 1.2 and 1.1 leave "1.2". Text that isn't a number reads as 0
                // and is never chosen.
                QString chosen = QStringLiteral("1.0");
                for (const QJsonValue& entry : response->value(QStringLiteral("results")).toArray()) {
                    const QJsonArray method = entry.toArray();
                    // The name is read from index 0 and the version from index 3, so a shorter
                    // entry can't be used.
                    if (method.size() <= 3) continue;
                    const QString name = method.at(0).toString();
                    names.append(name);
                    if (name == QLatin1String("getEvent")) {
                        const QString version = method.at(3).toString();
                        if (version.toDouble() > chosen.toDouble()) chosen = version;
                    }
                }
                // Names and version are replaced together once the whole list is read. A method
                // offered in several versions appears several times, which doesn't matter because
                // the list is only searched with contains().
                self->supportedCameraApiNames_ = names;
                self->getEventVersion_ = chosen;
                done(std::nullopt);
            });
    };
}

// Loads the drive mode and its choices. Errors and incomplete answers are passed over, so a camera
// that can't tell its drive mode still connects, only without this update.
TWLSonyCamera::Step TWLSonyCamera::driveModeStep() {
    auto weak = weakSelf();
    return [weak](TWLErrorCompletion done) {
        auto self = weak.lock();
        if (!self) return done(error(TWLErrorCode::NotConnected));
        self->sendCameraRequest(
            TWLSonyJSONRequestBuilder::buildGetAvailableValuesRequestForSonyProperty(
                QString::fromLatin1(TWLSonyPropertyContinuousShootingMode)),
            [weak, done](const auto& e, const auto& response) {
                auto self = weak.lock();
                if (!e && self) {
                    const QJsonObject first = resultOf(response).at(0).toObject();
                    const QJsonValue candidates = first.value(QStringLiteral("candidate"));
                    const QJsonValue mode = first.value(QStringLiteral("contShootingMode"));
                    // Both the list and the current value are needed; with just one of them the
                    // property is left untouched.
                    if (candidates.isArray() && mode.isString()) {
                        QStringList modes;
                        for (const QJsonValue& v : candidates.toArray()) modes.append(v.toString());
                        self->driveModePseudoProperty_.updateWithContShootingModeValue(mode.toString(), modes);
                        // The self-timer gets a starting value of 0 with the choices 0, 2 and 10
                        // only when it has none yet, so values that came earlier aren't
                        // overwritten.
                        if (!self->driveModePseudoProperty_.hasSelfTimerValues())
                            self->driveModePseudoProperty_.updateWithSelfTimerValue(0, {0, 2, 10});
                        // The choices are announced before the value, so an observer of the value
                        // can already look it up among them.
                        self->notifyObserversOfChangeToValidValuesOfProperty(TWLPropertyIdentifier::DriveMode);
                        self->notifyObserversOfChangeToValueOfProperty(TWLPropertyIdentifier::DriveMode);
                    }
                }
                done(std::nullopt);
            });
    };
}

// Storage is optional for a connection. A method the camera doesn't list is skipped, one available
// now is called at once, and one that is listed but not yet available is waited for up to
// apiWaitTimeout. A wait that fails ends the step as a success without storage.
TWLSonyCamera::Step TWLSonyCamera::storageStep() {
    auto weak = weakSelf();
    return [weak](TWLErrorCompletion done) {
        auto self = weak.lock();
        if (!self) return done(error(TWLErrorCode::NotConnected));
        const QString api = QString::fromLatin1(TWLSonyAPIGetStorageInformation);
        if (!self->supportedCameraApiNames_.contains(api)) return done(std::nullopt);
        if (self->deviceInfo_->httpHandler().hasAvailableAPI(api)) return self->fetchStorage(done);
        self->waitForCameraApiToBecomeAvailable(api, apiWaitTimeout, [weak, done](const auto& e) {
            auto self = weak.lock();
            if (e || !self) return done(std::nullopt);
            self->fetchStorage(done);
        });
    };
}

void TWLSonyCamera::fetchStorage(TWLErrorCompletion done) {
    auto weak = weakSelf();
    sendCameraRequest(TWLSonyJSONRequestBuilder::buildGetStorageInfoRequest(), [weak, done](const auto& e, const auto& response) {
        auto self = weak.lock();
        if (!self) return done(std::nullopt);
        if (e) {
            TWL_LOG_ERROR(QStringLiteral("***** Storage not available during connection. *******"));
            return done(std::nullopt);
        }
        // The storage object sits two arrays deep, as in "result": [[{...}]]. A missing level
        // gives an empty object, which then reads as no storage.
        const QJsonObject storage = resultOf(response).at(0).toArray().at(0).toObject();
        const QJsonValue recordable = storage.value(QStringLiteral("numberOfRecordableImages"));
        // A negative count isn't a number of shots: -1 leaves ShotsAvailable as it was, while 0 is
        // stored.
        if (recordable.isDouble() && recordable.toInteger() >= 0)
            self->updateProperty(TWLPropertyIdentifier::ShotsAvailable, recordable.toInteger(), std::nullopt);
        const QString storageId = storage.value(QStringLiteral("storageID")).toString();
        // An empty identifier and the text "No Media" both mean there is nothing to browse, and
        // they clear a storage left from before.
        if (storageId.isEmpty() || storageId == QLatin1String("No Media")) {
            self->setStorageDevicesValue({});
        } else {
            self->setStorageDevicesValue({TWLSonyFileStorage::create(
                storageId, storage.value(QStringLiteral("storageDescription")).toString(), self)});
        }
        done(std::nullopt);
    });
}

// Common end of a failed connection attempt, a failed heartbeat and a requested disconnection. The
// expected flag decides how live view is told of it, so disconnect() has to set that flag before
// calling this and may clear it only afterwards.
void TWLSonyCamera::resetNetworkState() {
    platform::assertOnMain();
    stopWatchingForDisconnection();
    setConnectionState(TWLCameraConnectionState::NotConnected);
    if (disconnectionWasExpected())
        resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
    else
        resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason::Failed, error(TWLErrorCode::NotConnected));
    // Clearing both flags forgets an earlier transfer failure, so FilesystemAccess counts as
    // supported again for the next connection.
    setContentsTransferFlags(false, false);
    setStorageDevicesValue({});
    // The next attempt asks for events before methodTypesStep has run, so a version kept from this
    // connection would still be in place at that point.
    getEventVersion_ = QStringLiteral("1.0");
    deviceInfo_->forceRemoval();
}

void TWLSonyCamera::disconnectWithFlags(const QVariantMap&, TWLErrorCompletion completionCallback,
                                        const platform::DispatchQueuePtr& callbackQueue) {
    disconnect(std::move(completionCallback), callbackQueue);
}

// Asks the camera to leave record mode and resets the local state whatever it answers. An error is
// still passed to the caller, but the camera object ends up NotConnected either way. The caller
// also gets its answer if the camera object is gone by then.
void TWLSonyCamera::disconnect(TWLErrorCompletion completionCallback, const platform::DispatchQueuePtr& callbackQueue) {
    platform::assertOnMain();
    setConnectionState(TWLCameraConnectionState::Disconnecting);
    setDisconnectionWasExpected(true);
    auto weak = weakSelf();
    setCameraAPIEnabled(
        false,
        [weak, completionCallback, callbackQueue](const std::optional<platform::Error>& e) {
            auto self = weak.lock();
            if (self) self->resetNetworkState();
            deliverError(callbackQueue, completionCallback, e);
            // Cleared only after the reset has read it; left set, a later lost connection would be
            // reported to live view as a normal end.
            if (self) self->setDisconnectionWasExpected(false);
        },
        platform::DispatchQueue::main());
}

// Dropping the old observer first keeps a second call from leaving two, which would send two
// heartbeats for each change.
void TWLSonyCamera::startWatchingForDisconnection() {
    stopWatchingForDisconnection();
    auto weak = weakSelf();
    reachabilityObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        WiFiReachability::reachabilityChangedNotificationName(), nullptr, nullptr, [weak](const platform::Notification&) {
            // A change of reachability isn't taken as a lost camera by itself; the heartbeat asks
            // the camera first.
            if (auto self = weak.lock()) self->performDisconnectableHeartBeat();
        });
}

void TWLSonyCamera::stopWatchingForDisconnection() {
    if (!reachabilityObserver_) return;
    platform::NotificationCenter::defaultCenter().removeObserver(reachabilityObserver_);
    // With the handle emptied a further call does nothing, which matters because the destructor,
    // resetNetworkState() and startWatchingForDisconnection() all call this.
    reachabilityObserver_.reset();
}

// Uses the application info request as a probe. The content of the answer is ignored: no error
// means the camera is still there, and a single error ends the connection without another try.
void TWLSonyCamera::performDisconnectableHeartBeat() {
    auto weak = weakSelf();
    deviceInfo_->sendRequest(TWLSonyJSONRequestBuilder::buildGetApplicationInfoRequest(),
                             QString::fromLatin1(TWLSonyAPIServiceCamera), heartbeatTimeout,
                             [weak](const auto& e, const auto&) {
                                 auto self = weak.lock();
                                 if (!e || !self) return;
                                 TWL_LOG_WARNING(QStringLiteral("Heartbeat failed: %1").arg(e->localizedDescription()));
                                 self->resetNetworkState();
                             });
}

// Sends the requests strictly in turn: each waits for its method to become available, and the next
// starts only after the one before was answered without error. The first error drops the rest, so
// with three requests a failure of the second means the third is never sent. Success is reported
// once the list is empty, also when it was empty from the start.
void TWLSonyCamera::executeRequests(QList<QJsonObject> requests, const QString& service, const platform::DispatchQueuePtr& queue,
                                    TWLErrorCompletion then) {
    if (requests.isEmpty()) return deliverError(queue, then, std::nullopt);
    const QJsonObject request = requests.takeFirst();
    auto weak = weakSelf();
    // The outcome of the wait is ignored on purpose of order, not permission: after a time-out the
    // request is still sent, and its own answer decides.
    waitForCameraApiToBecomeAvailable(
        request.value(QString::fromLatin1(TWLSonyAPIRequestMethodKey)).toString(), apiWaitTimeout,
        [weak, request, requests, service, queue, then](const auto&) {
            auto self = weak.lock();
            if (!self) return deliverError(queue, then, error(TWLErrorCode::NotConnected));
            self->deviceInfo_->sendRequest(request, service, [weak, requests, service, queue, then](const auto& e, const auto&) {
                auto self = weak.lock();
                if (e || !self) return deliverError(queue, then, e ? e : error(TWLErrorCode::NotConnected));
                self->executeRequests(requests, service, queue, then);
            });
        });
}

// ---- Camera functions and command categories

void TWLSonyCamera::setCameraAPIEnabled(bool enabled, TWLErrorCompletion callback, const platform::DispatchQueuePtr& callbackQueue) {
    // A camera that doesn't offer startRecMode at this moment gets no request, and the caller is
    // told of success, for switching on and off alike.
    if (!deviceInfo_->httpHandler().hasAvailableAPI(QStringLiteral("startRecMode")))
        return deliverError(callbackQueue, callback, std::nullopt);
    const QJsonObject request = enabled ? TWLSonyJSONRequestBuilder::buildStartRecModeRequest()
                                        : TWLSonyJSONRequestBuilder::buildStopRecModeRequest();
    sendCameraRequest(request, [callback, callbackQueue](const auto& e, const auto&) { deliverError(callbackQueue, callback, e); });
}

// Only records the mode and tells observers; nothing is sent to the camera. The command categories
// derive from the mode, so the change is wrapped in their notifications, and an unchanged mode
// stays silent.
void TWLSonyCamera::setCurrentMode(unsigned mode) {
    if (mode == currentMode_) return;
    const QString categories = QString::fromLatin1(CurrentCommandCategoriesKey);
    willChangeValue(categories);
    currentMode_ = mode;
    didChangeValue(categories);
}

// Switches the camera between its functions. The new mode is recorded at once, then the request
// goes out, and the change stays pending until finishModeChange() confirms it or puts the old mode
// back. An answer without error to the request isn't the end; it only starts the timer for the
// event that must follow.
void TWLSonyCamera::setMode(unsigned mode, TWLErrorCompletion completion) {
    platform::assertOnMain();
    if (mode == currentMode_) return deliverError(nullptr, completion, std::nullopt);
    // Only one change can be pending. A newer one takes the slot, and the older caller is told it
    // was cancelled.
    if (pendingModeChangeCallbackBlock_) {
        deliverError(nullptr, std::exchange(pendingModeChangeCallbackBlock_, nullptr), error(TWLErrorCode::CancelledByUser));
    }
    if (!supportedCameraApiNames_.contains(QString::fromLatin1(TWLSonyAPISetCameraFunction)))
        return deliverError(nullptr, completion, error(TWLErrorCode::NotAvailable));
    // A filled slot is the sign that a change is pending, so a caller without a completion gets an
    // empty function in its place; a null one would make finishModeChange() ignore the result.
    pendingModeChangeCallbackBlock_ = completion ? completion : TWLErrorCompletion([](const auto&) {});
    modeBeforeSwitch_ = currentMode_;
    // Every callback of this change carries this number. If change 4 is replaced by change 5, a
    // late answer or time-out of 4 no longer matches and is dropped.
    const quint64 generation = ++modeChangeGeneration_;
    setCurrentMode(mode);
    auto weak = weakSelf();
    const auto switchFunction = [weak, mode, generation] {
        auto self = weak.lock();
        if (!self) return;
        self->waitForCameraApiToBecomeAvailable(
            QString::fromLatin1(TWLSonyAPISetCameraFunction), cameraFunctionWaitTimeout, [weak, mode, generation](const auto& e) {
                auto self = weak.lock();
                if (!self) return;
                // The method may not become available in time; finishing with that error also
                // restores the earlier mode.
                if (e) return self->finishModeChange(generation, e);
                self->sendCameraRequest(TWLSonyJSONRequestBuilder::buildSetCameraFunctionRequest(mode),
                                        [weak, generation](const auto& e, const auto&) {
                                            auto self = weak.lock();
                                            if (!self) return;
                                            if (e) return self->finishModeChange(generation, e);
                                            // The camera reports the result as an event; it must come in time.
                                            cancelTimer(self->modeChangeTimer_);
                                            self->modeChangeTimer_ = afterOnMain(cameraFunctionWaitTimeout, [weak, generation] {
                                                if (auto self = weak.lock())
                                                    self->finishModeChange(generation, error(TWLErrorCode::Timeout));
                                            });
                                        });
            });
    };
    // Live view is ended before the camera leaves mode 0, and the switch goes on whatever the
    // result of ending it. Going to mode 0 needs no such step.
    if (mode != 0)
        endLiveViewStream([switchFunction](const auto&) { switchFunction(); });
    else
        switchFunction();
}

// Ends the pending change exactly once. A result with an old generation, or one that comes after
// the slot was emptied, is ignored, so of an event and a time-out only the first counts.
void TWLSonyCamera::finishModeChange(quint64 generation, const std::optional<platform::Error>& e) {
    if (generation != modeChangeGeneration_ || !pendingModeChangeCallbackBlock_) return;
    cancelTimer(modeChangeTimer_);
    // The slot is emptied before the completion runs, so the completion may start another mode
    // change without cancelling itself.
    auto completion = std::exchange(pendingModeChangeCallbackBlock_, nullptr);
    // The old mode is back before the completion is told of the error, so it sees the mode that
    // really applies.
    if (e) setCurrentMode(modeBeforeSwitch_);
    completion(e);
}

// The mode counts only while connected: mode 1 gives FilesystemAccess in Connected but None in
// Connecting or Disconnecting.
TWLCameraAvailableCommandCategory TWLSonyCamera::currentCommandCategories() const {
    if (connectionState() != TWLCameraConnectionState::Connected) return TWLCameraAvailableCommandCategory::None;
    if (currentMode_ == 0) return TWLCameraAvailableCommandCategory::StillsShooting;
    if (currentMode_ == 1) return TWLCameraAvailableCommandCategory::FilesystemAccess;
    return TWLCameraAvailableCommandCategory::None;
}

// Each category is compared as a whole, so a combination of the two gives false. FilesystemAccess
// is refused only after a failure with no success recorded; one success keeps it supported through
// later failures.
bool TWLSonyCamera::supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const {
    if (categories == TWLCameraAvailableCommandCategory::StillsShooting) return true;
    if (categories == TWLCameraAvailableCommandCategory::FilesystemAccess)
        return !encounteredContentsTransferFailure_ || hasHadSuccessfulContentsTransfer_;
    return false;
}

// Maps a category to a mode: FilesystemAccess to 1 and StillsShooting to 0. Anything else, a
// combination included, is answered with NotAvailable.
void TWLSonyCamera::setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories, TWLErrorCompletion completionCallback) {
    platform::assertOnMain();
    if (categories == TWLCameraAvailableCommandCategory::FilesystemAccess) {
        if (currentMode_ == 1) return deliverError(nullptr, completionCallback, std::nullopt);
        auto weak = weakSelf();
        // The transfer flags are updated before the caller hears the result, so the caller finds
        // storageDevices() already in line with it. Success is sticky: a failure after an earlier
        // success sets the failure flag but keeps the success flag.
        return setMode(1, [weak, completionCallback](const std::optional<platform::Error>& e) {
            if (auto self = weak.lock())
                self->setContentsTransferFlags(e.has_value(), self->hasHadSuccessfulContentsTransfer_ || !e);
            deliverError(nullptr, completionCallback, e);
        });
    }
    if (categories == TWLCameraAvailableCommandCategory::StillsShooting) return setMode(0, std::move(completionCallback));
    deliverError(nullptr, completionCallback, error(TWLErrorCode::NotAvailable));
}

// storageDevices() depends on both flags, so a change to either is announced under the storage
// key, even though the stored list itself stays the same.
void TWLSonyCamera::setContentsTransferFlags(bool failure, bool success) {
    if (failure == encounteredContentsTransferFailure_ && success == hasHadSuccessfulContentsTransfer_) return;
    const QString key = QString::fromLatin1(StorageDevicesKey);
    willChangeValue(key);
    encounteredContentsTransferFailure_ = failure;
    hasHadSuccessfulContentsTransfer_ = success;
    didChangeValue(key);
}

void TWLSonyCamera::setStorageDevicesValue(QList<std::shared_ptr<TWLSonyFileStorage>> storages) {
    // Replacing nothing with nothing isn't announced. A list that isn't empty is announced each
    // time, even if it equals the old one.
    if (storages.isEmpty() && shadowStorageDevices_.isEmpty()) return;
    const QString key = QString::fromLatin1(StorageDevicesKey);
    willChangeValue(key);
    shadowStorageDevices_ = std::move(storages);
    didChangeValue(key);
}

// After a failure with no success the devices are hidden, not dropped: the stored list stays, and
// they appear again once the flags change. The loop is needed because a QList of the derived
// pointers doesn't convert to a QList of the base ones.
QList<std::shared_ptr<TWLFileStorage>> TWLSonyCamera::storageDevices() const {
    if (encounteredContentsTransferFailure_ && !hasHadSuccessfulContentsTransfer_) return {};
    QList<std::shared_ptr<TWLFileStorage>> out;
    for (const auto& s : shadowStorageDevices_) out.append(s);
    return out;
}

}  // namespace TarnwellCore
