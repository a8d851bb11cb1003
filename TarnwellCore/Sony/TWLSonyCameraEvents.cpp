// The Sony HTTP camera's getEvent loop, the handlers of its events, the waits
// for camera APIs and the auto-exposure result.

#include "TarnwellCore/Sony/TWLSonyCamera.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Sony/Filesystem/TWLSonyFileStorage.h"
#include "TarnwellCore/Sony/TWLSonyAPI.h"
#include "TarnwellCore/Sony/TWLSonyDiscoveredDeviceInfo.h"
#include "TarnwellCore/Sony/TWLSonyJSONRequestBuilder.h"
#include "TarnwellCore/Sony/TWLSonyLiveViewStreamer.h"
#include "TarnwellCore/Sony/TWLSonyValueInterop.h"
#include "TarnwellCore/UtilityHelpers/LiveViewStreamAdapter.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/URLError.h"
#include "TarnwellCore/UtilityHelpers/MainQueueTimer.h"

namespace TarnwellCore {

namespace {

using PI = TWLPropertyIdentifier;

platform::Error error(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

// A value that is not an array gives an empty list. An element that is not a string becomes an
// empty string and keeps its place.
QStringList strings(const QJsonValue& value) {
    QStringList out;
    for (const QJsonValue& v : value.toArray()) out.append(v.toString());
    return out;
}

}  // namespace

// ---- The loop

void TWLSonyCamera::getEventsWithLongPoll(bool longPoll, bool allowRepeating, TWLErrorCompletion callback,
                                          const platform::DispatchQueuePtr& callbackQueue) {
    // A null queue means the main queue. Reading the generation here binds the whole loop to the
    // present connection.
    getEvents(longPoll, allowRepeating, std::move(callback), callbackQueue ? callbackQueue : platform::DispatchQueue::main(),
              eventLoopGeneration_);
}

// Sends one request and, when repeating, calls itself from the answer. The next poll of a loop
// thus starts only after the last one has ended, and its events are handled in order.
void TWLSonyCamera::getEvents(bool longPoll, bool allowRepeating, TWLErrorCompletion callback,
                              platform::DispatchQueuePtr callbackQueue, quint64 generation) {
    platform::assertOnMain();
    // Connecting is accepted too, so events can be fetched before the connection is complete.
    const auto state = connectionState();
    // A loop of an earlier connection ends too.
    if ((state != TWLCameraConnectionState::Connecting && state != TWLCameraConnectionState::Connected) ||
        generation != eventLoopGeneration_)
        return deliverError(callbackQueue, callback, error(TWLErrorCode::NotConnected));
    auto weak = weakSelf();
    sendCameraRequest(
        TWLSonyJSONRequestBuilder::buildGetEventsRequestWithLongPoll(longPoll, getEventVersion_),
        [weak, allowRepeating, callback, callbackQueue, generation](const std::optional<platform::Error>& e,
                                                                    const std::optional<QJsonObject>& response) {
            auto self = weak.lock();
            if (!self) return;
            if (e || !response) {
                // A single poll reports its failure straight away. A repeating one keeps the
                // callback through failed tries, so the caller hears of the first success or of
                // the end of the loop.
                if (!allowRepeating) return deliverError(callbackQueue, callback, e);
                // A long poll with nothing to report can simply run out of time, so this counts as
                // normal and the next one starts without a pause.
                if (e && e->code == platform::URLErrorTimedOut)
                    return self->getEvents(true, allowRepeating, callback, callbackQueue, generation);
                // Without the pause, a camera that refuses at once would be asked in a tight loop;
                // 0.25 seconds allows about four tries a second. The retry is a long poll even if
                // the first request was not.
                platform::DispatchQueue::main()->asyncAfter(eventRetryDelay, [weak, allowRepeating, callback, callbackQueue, generation] {
                    if (auto self = weak.lock()) self->getEvents(true, allowRepeating, callback, callbackQueue, generation);
                });
                return;
            }
            const QJsonValue result = response->value(QStringLiteral("result"));
            // Events are applied before the callback is delivered, so the caller finds the new
            // state in place. An answer without an array still counts as a success.
            if (result.isArray()) self->handleEvents(result.toArray());
            deliverError(callbackQueue, callback, std::nullopt);
            // The callback is dropped here so that the caller is answered once, not after every
            // later poll. From now on each request is a long poll.
            if (allowRepeating) self->getEvents(true, true, nullptr, platform::DispatchQueue::main(), generation);
        });
}

void TWLSonyCamera::handleEvents(const QJsonArray& events) {
    platform::assertOnMain();
    // Collected over the batch, so that ISO, shutter speed and aperture arriving together give one
    // exposure result, built from all the new values.
    bool exposureChanged = false;
    for (QJsonValue element : events) {
        // Some events come wrapped in an array, of which the first item is taken. An empty array
        // yields an undefined value, which the next check skips, as it does the null entries of
        // unchanged events.
        if (element.isArray()) element = element.toArray().at(0);
        if (!element.isObject()) continue;
        const QJsonObject event = element.toObject();
        const QString type = event.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("cameraStatus")) {
            handleCameraStatusEvent(event);
        } else if (type == QLatin1String("isoSpeedRate")) {
            handleExposureValueEvent(PI::ISOSpeed, event, "currentIsoSpeedRate", "isoSpeedRateCandidates");
            exposureChanged = true;
        } else if (type == QLatin1String("shutterSpeed")) {
            handleExposureValueEvent(PI::ShutterSpeed, event, "currentShutterSpeed", "shutterSpeedCandidates");
            exposureChanged = true;
        } else if (type == QLatin1String("fNumber")) {
            handleExposureValueEvent(PI::Aperture, event, "currentFNumber", "fNumberCandidates");
            exposureChanged = true;
        } else if (type == QLatin1String("availableApiList")) {
            // The HTTP handler must take the new list first, because the camera's own handler
            // reads availableAPIs() from it to decide which waiters to release.
            deviceInfo_->httpHandler().handleAvailableAPIsEvent(event);
            handleAvailableAPIsEvent(event);
        } else if (type == QLatin1String("batteryInfo")) {
            handleBatteryInfoEvent(event);
        } else if (type == QLatin1String("cameraFunctionResult")) {
            handleCameraFunctionChangeEvent(event);
        } else if (type == QLatin1String("contShootingMode") || type == QLatin1String("contShootingSpeed") ||
                   type == QLatin1String("selfTimer")) {
            handleDriveModeEvent(event);
        } else if (type == QLatin1String("exposureCompensation")) {
            handleCameraExposureCompensationEvent(event);
        } else if (type == QLatin1String("exposureMode")) {
            handleModeEvent(PI::AutoExposureMode, event, "currentExposureMode", "exposureModeCandidates");
        } else if (type == QLatin1String("focusMode")) {
            handleModeEvent(PI::FocusMode, event, "currentFocusMode", "focusModeCandidates");
        } else if (type == QLatin1String("liveviewStatus")) {
            // The flag sits under a field with the same name as the event type. If it is missing,
            // it reads as false.
            liveViewRunningInCamera_ = event.value(QStringLiteral("liveviewStatus")).toBool();
        } else if (type == QLatin1String("whiteBalance")) {
            handleCameraWhiteBalanceEvent(event);
        } else if (type == QLatin1String("contShooting")) {
            // Of a burst, only the last picture's URL is used. The entries are objects here, while
            // takePicture sends plain strings.
            const QJsonArray urls = event.value(QStringLiteral("contShootingUrl")).toArray();
            if (!urls.isEmpty()) handleStillCaptureURL(urls.last().toObject().value(QStringLiteral("postviewUrl")).toString());
        } else if (type == QLatin1String("takePicture")) {
            const QJsonArray urls = event.value(QStringLiteral("takePictureUrl")).toArray();
            if (!urls.isEmpty()) handleStillCaptureURL(urls.last().toString());
        }
        // "touchAFPosition", "focusStatus", "stillQuality" and unknown types change nothing.
    }
    if (exposureChanged) updateAEResultWithCurrentValues();
}

// ---- Handlers

void TWLSonyCamera::handleCameraStatusEvent(const QJsonObject& event) {
    // Has to be worked out before cameraStatus_ is overwritten below. An empty old status counts
    // as post-processing, so the first status event can also lead to a restart.
    const bool wasPostProcessing =
        cameraStatus_.isEmpty() || cameraStatus_.compare(QLatin1String("StillPostProcessing"), Qt::CaseInsensitive) == 0;
    cameraStatus_ = event.value(QStringLiteral("cameraStatus")).toString();
    const bool idle = cameraStatus_.isEmpty() || cameraStatus_.compare(QLatin1String("IDLE"), Qt::CaseInsensitive) == 0;
    // The stream is rebuilt only when the camera has just gone from post-processing to idle and
    // reports no live view while this side still has one active. For example, StillPostProcessing
    // followed by IDLE with liveViewRunningInCamera_ false restarts it, but IDLE followed by IDLE
    // does not.
    if (!wasPostProcessing || !idle || liveViewRunningInCamera_ || !liveViewStreamActive()) return;
    QVariantMap options;
    // Carries the old stream's decoding choice over to the new one. With no stream object, images
    // are decoded.
    options.insert(QStringLiteral("TWLLiveViewOptionSkipImageDecoding"), liveViewStream_ && !liveViewStream_->decodeImages());
    beginLiveViewStreamWithDelivery(liveViewDelivery_, liveViewStreamAdapter_->deliveryQueue(), true, options,
                                    liveViewTerminationHandler_);
}

void TWLSonyCamera::handleExposureValueEvent(TWLPropertyIdentifier identifier, const QJsonObject& event, const char* currentKey,
                                             const char* candidatesKey) {
    const QJsonValue candidates = event.value(QLatin1String(candidatesKey));
    const QJsonValue current = event.value(QLatin1String(currentKey));
    // Without a candidates array the event is ignored as a whole, and the stored value and choices
    // stay as they were.
    if (!candidates.isArray()) return;
    const auto convert = [identifier](const QString& text) -> std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue> {
        switch (identifier) {
        case PI::ISOSpeed: return TWLSonyValueInterop::isoValueWithSonyISOValue(text);
        case PI::ShutterSpeed: return TWLSonyValueInterop::shutterSpeedValueWithSonyShutterSpeedValue(text);
        default: return TWLSonyValueInterop::apertureValueWithSonyApertureValue(text);
        }
    };
    const char* what = identifier == PI::ISOSpeed ? "ISO" : identifier == PI::ShutterSpeed ? "shutter speed" : "aperture";
    QVariantList valid;
    // A candidate that cannot be converted is logged and left out, so the list may be shorter than
    // the camera's. The others keep their order.
    for (const QJsonValue& candidate : candidates.toArray()) {
        const QString text = candidate.toString();
        if (auto value = convert(text))
            valid.append(TWLSonyValueInterop::variant(value));
        else
            TWLLog::log(TWLLogFlag::Error, cameraLogSource,
                        QStringLiteral("Got nil %1 value from \"%2\"!").arg(QLatin1String(what), text));
    }
    // The new choices are dropped as well when there is no current value, since both are stored by
    // the same call.
    if (!current.isString()) return;
    updateProperty(identifier, TWLSonyValueInterop::variant(convert(current.toString())), valid);
}

// Same course as the exposure values, but the results are plain numbers, so a failed conversion
// shows up as notFound and not as a null pointer.
void TWLSonyCamera::handleModeEvent(TWLPropertyIdentifier identifier, const QJsonObject& event, const char* currentKey,
                                    const char* candidatesKey) {
    const QJsonValue candidates = event.value(QLatin1String(candidatesKey));
    const QJsonValue current = event.value(QLatin1String(currentKey));
    if (!candidates.isArray()) return;
    const bool exposure = identifier == PI::AutoExposureMode;
    const auto convert = [exposure](const QString& name) {
        return exposure ? universalAutoExposureModeFromSonyAutoExposureMode(name) : universalFocusModeFromSonyFocusMode(name);
    };
    QVariantList valid;
    for (const QJsonValue& candidate : candidates.toArray()) {
        const qint64 value = convert(candidate.toString());
        // Must be filtered here, or the marker would be offered as a mode that can be set.
        if (value == notFound)
            TWLLog::log(TWLLogFlag::Error, cameraLogSource,
                        QStringLiteral("Got unknown %1 mode value from \"%2\"!")
                            .arg(exposure ? QStringLiteral("exposure") : QStringLiteral("focus"), candidate.toString()));
        else
            valid.append(QVariant::fromValue(value));
    }
    if (!current.isString()) return;
    // The current mode is not filtered: an unknown name is stored as notFound, which tells
    // observers that the mode has changed to one without a universal value.
    updateProperty(identifier, QVariant::fromValue(convert(current.toString())), valid);
}

// Tells observers what can be set now, then carries out a put-off shutter release, and finally
// lets the API waiters go on.
void TWLSonyCamera::handleAvailableAPIsEvent(const QJsonObject& event) {
    const QStringList names = strings(event.value(QStringLiteral("names")));
    for (PI identifier : {PI::ExposureCompensation, PI::Aperture, PI::ShutterSpeed, PI::ISOSpeed, PI::FocusMode}) {
        // This is a copy, so an observer may remove itself or add another during the calls without
        // disturbing the loop.
        const auto observers = validObserverStore_.value(rawValue(identifier));
        if (observers.isEmpty()) continue;
        // A property counts as settable when the list names its setter, formed by putting "set"
        // before the Sony property name. The match is case-sensitive.
        const bool settable = names.contains(QStringLiteral("set") + sonyPropertyFromUniversalProperty(identifier));
        // An empty list says "not now" to the observers. The stored choices are not touched, so
        // they can be announced again when the setter returns.
        const QVariantList values = settable ? validSettableValuesForProperty(identifier) : QVariantList();
        for (const auto& observer : observers) observer(identifier, values);
    }
    if (disengageShutterOnNextAPIChangedEvent_) {
        // The flag is cleared and the completion taken out before the call, so that a new request
        // to wait, made during it, is not wiped out afterwards.
        disengageShutterOnNextAPIChangedEvent_ = false;
        disengageShutter(std::exchange(shutterDisengageCallbackBlock_, nullptr));
    }
    // Goes through all available APIs, not just the new ones. This also catches a waiter whose API
    // was already in the handler's list.
    for (const QString& api : deviceInfo_->httpHandler().availableAPIs()) releaseAPIWaiters(api);
}

void TWLSonyCamera::releaseAPIWaiters(const QString& api) {
    auto it = pendingApiAvailabilityCallbacks_.find(api);
    if (it == pendingApiAvailabilityCallbacks_.end()) return;
    // Takes the whole list out before any completion runs. A completion may wait for the same API
    // again, and that new entry must neither be run in this round nor upset the loop.
    const QList<Waiter> waiters = std::exchange(*it, {});
    for (Waiter waiter : waiters) {
        // Stops the timeout first, so that a waiter is not answered a second time later.
        cancelTimer(waiter.timer);
        if (waiter.block) waiter.block(std::nullopt);
    }
}

void TWLSonyCamera::handleBatteryInfoEvent(const QJsonObject& event) {
    // Only the first battery is read. If the array is missing or empty, the object is empty, both
    // numbers are zero and the level ends as notFound.
    const QJsonObject info = event.value(QStringLiteral("batteryInfo")).toArray().at(0).toObject();
    const qint64 denominator = info.value(QStringLiteral("levelDenom")).toInteger();
    const qint64 numerator = info.value(QStringLiteral("levelNumer")).toInteger();
    const QString status = info.value(QStringLiteral("status")).toString();
    // A camera without a battery, or one that is charging, counts as running on external power.
    const bool mains = info.value(QStringLiteral("batteryID")).toString() == QLatin1String("noBattery") ||
                       status == QLatin1String("charging");
    updateProperty(PI::PowerSource, QVariant::fromValue<qint64>(mains ? 1 : 0), std::nullopt);
    qint64 level;
    // The camera's own warning takes precedence over the fraction, so a battery near its end at 1
    // of 4 gives level 4 and not 3.
    if (status == QLatin1String("batteryNearEnd")) {
        level = 4;
    } else if (denominator <= 0 || numerator < 0) {
        // Keeps a zero denominator out of the division below. A numerator of -1, for example, also
        // means that there is no usable level.
        level = notFound;
    } else {
        const double ratio = double(numerator) / double(denominator);
        // Higher numbers mean less charge. With a denominator of 4, numerators 0 to 4 give 0,
        // 0.25, 0.5, 0.75 and 1, and so the levels 4, 3, 2, 1 and 0. The casts matter, as
        // whole-number division would turn 3 of 4 into 0.
        level = ratio < 0.15 ? 4 : ratio < 0.4 ? 3 : ratio < 0.6 ? 2 : ratio < 0.8 ? 1 : 0;
    }
    updateProperty(PI::BatteryLevel, QVariant::fromValue(level), std::nullopt);
}

void TWLSonyCamera::handleCameraFunctionChangeEvent(const QJsonObject& event) {
    const bool success = event.value(QStringLiteral("cameraFunctionResult")).toString() == QLatin1String("Success");
    // The event does not say which change it answers, so it is credited to the current one.
    // Anything but "Success", a missing field included, counts as a failure.
    finishModeChange(modeChangeGeneration_, success ? std::nullopt : std::optional(error(TWLErrorCode::Generic)));
    // Read after the change has been settled, so the folders are refreshed according to the mode
    // then in force.
    if (currentMode_ == 1)
        for (const auto& storage : shadowStorageDevices_) storage->updateLoadedFolders();
}

// Each event carries one part of the drive mode, and the pseudo property joins the self-timer,
// shooting mode and speed into a single one.
void TWLSonyCamera::handleDriveModeEvent(const QJsonObject& event) {
    const QString type = event.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("selfTimer")) {
        const QJsonValue candidates = event.value(QStringLiteral("selfTimerCandidates"));
        const QJsonValue current = event.value(QStringLiteral("currentSelfTimer"));
        if (!candidates.isArray() || !current.isDouble()) return;
        driveModePseudoProperty_.updateWithSelfTimerValue(current.toInteger(), candidates.toArray().toVariantList());
    } else {
        const QJsonValue candidates = event.value(QStringLiteral("candidate"));
        // The current value is stored under the event's own type name, so the same line reads both
        // contShootingMode and contShootingSpeed.
        const QJsonValue current = event.value(type);
        if (!candidates.isArray() || !current.isString()) return;
        if (type == QLatin1String("contShootingMode"))
            driveModePseudoProperty_.updateWithContShootingModeValue(current.toString(), strings(candidates));
        else
            driveModePseudoProperty_.updateWithContShootingSpeedValue(current.toString(), strings(candidates));
    }
    // The drive mode does not go through updateProperty, so its observers are told by hand, the
    // choices before the value.
    notifyObserversOfChangeToValidValuesOfProperty(PI::DriveMode);
    notifyObserversOfChangeToValueOfProperty(PI::DriveMode);
}

// The camera sends whole-number indexes, which become values only together with the step. Minimum
// -15 and maximum 15 give the indexes -15 to 15, or 31 choices.
void TWLSonyCamera::handleCameraExposureCompensationEvent(const QJsonObject& event) {
    const qint64 step = event.value(QStringLiteral("stepIndexOfExposureCompensation")).toInteger();
    // Limited before the cast to unsigned, so a negative step becomes 0 and not a huge number, and
    // a step of 5000 becomes 1000.
    lastKnownEvStep_ = step > 0 ? unsigned(std::min<qint64>(step, 1000)) : 0;
    // Without a step the indexes have no meaning, so the value is cleared and no list is passed.
    if (lastKnownEvStep_ == 0) return updateProperty(PI::ExposureCompensation, {}, std::nullopt);
    const qint64 minimum = event.value(QStringLiteral("minExposureCompensation")).toInteger();
    qint64 maximum = event.value(QStringLiteral("maxExposureCompensation")).toInteger();
    const qint64 current = event.value(QStringLiteral("currentExposureCompensation")).toInteger();
    // The range comes from the camera: at most so many values.
    if (maximum >= minimum && maximum - minimum >= maximumExposureCompensationValues) {
        TWLLog::log(TWLLogFlag::Warning, cameraLogSource,
                    QStringLiteral("Exposure compensation range %1 to %2 cut to %3 values")
                        .arg(minimum)
                        .arg(maximum)
                        .arg(maximumExposureCompensationValues));
        // Keeps the lower end of the range and counts it as one of the values. A range of -120 to
        // 120 has 241 values and is cut to -120 to -21, exactly 100. The limit bounds the loop
        // below, whatever the camera sends.
        maximum = minimum + maximumExposureCompensationValues - 1;
    }
    QVariantList valid;
    QVariant currentValue;
    // If the maximum lies below the minimum, this does not run and both the list and the current
    // value stay empty.
    for (qint64 i = minimum; i <= maximum; ++i) {
        const QVariant value = TWLSonyValueInterop::variant(TWLSonyValueInterop::exposureCompensationWithIndex(i, lastKnownEvStep_));
        if (!value.isValid()) continue;
        valid.append(value);
        // The current value is taken from the same conversion as the list entry, so it equals one
        // of the choices. It stays invalid if the index is not among them.
        if (i == current) currentValue = value;
    }
    updateProperty(PI::ExposureCompensation, currentValue, valid);
}

// The event names the current mode but not the choices. checkAvailability says that those may have
// changed and have to be fetched with a second request.
void TWLSonyCamera::handleCameraWhiteBalanceEvent(const QJsonObject& event) {
    if (!event.value(QStringLiteral("checkAvailability")).toBool()) {
        const qint64 current = universalWhiteBalanceFromSonyWhiteBalance(event.value(QStringLiteral("currentWhiteBalanceMode")).toString());
        // Passes the stored choices back in, since the event brings none and the known ones still
        // hold.
        return updateProperty(PI::WhiteBalance, QVariant::fromValue(current), propertyValidValuesStore_.value(rawValue(PI::WhiteBalance)));
    }
    auto weak = weakSelf();
    sendCameraRequest(TWLSonyJSONRequestBuilder::buildGetAvailableValuesRequestForSonyProperty(
                          QString::fromLatin1(TWLSonyPropertyWhiteBalance)),
                      [weak](const auto& e, const auto& response) {
                          auto self = weak.lock();
                          // On a failed request nothing is updated, so the earlier white balance
                          // and its choices remain.
                          if (e || !self || !response) return;
                          const QJsonArray result = response->value(QStringLiteral("result")).toArray();
                          // The answer holds the current setting first and the array of possible
                          // modes last.
                          const QJsonObject current = result.at(0).toObject();
                          const qint64 kelvin = current.value(QStringLiteral("colorTemperature")).toInteger();
                          // A missing or zero temperature is skipped, so the last known one
                          // survives a change to a mode that does not report any.
                          if (kelvin > 0) self->lastKnownWBKelvin_ = kelvin;
                          QVariantList valid;
                          for (const QJsonValue& mode : result.last().toArray())
                              valid.append(QVariant::fromValue(
                                  universalWhiteBalanceFromSonyWhiteBalance(mode.toObject().value(QStringLiteral("whiteBalanceMode")).toString())));
                          self->updateProperty(PI::WhiteBalance,
                                               QVariant::fromValue(universalWhiteBalanceFromSonyWhiteBalance(
                                                   current.value(QStringLiteral("whiteBalanceMode")).toString())),
                                               valid);
                      });
}

// Both picture events end here, and an empty or malformed address is dropped without an error.
void TWLSonyCamera::handleStillCaptureURL(const QString& text) {
    if (text.isEmpty()) return;
    const QUrl url(text);
    if (url.isValid()) handleShotPreviewURL(url);
}

// ---- API waits

void TWLSonyCamera::waitForCameraApiToBecomeAvailable(const QString& api, double timeout, TWLErrorCompletion then) {
    platform::assertOnMain();
    if (!then) return;
    // An API that is already there is answered through deliverError and not by a direct call, so
    // the caller's code does not run inside this one.
    if (deviceInfo_->httpHandler().hasAvailableAPI(api)) return deliverError(nullptr, then, std::nullopt);
    const quint64 id = ++waiterCounter_;
    auto weak = weakSelf();
    // The timer finds its waiter by name and id and not by position, because others on the same
    // list may have been removed meanwhile. If the waiter has been released already, there is
    // nothing to find and nothing happens.
    const auto timer = afterOnMain(timeout, [weak, api, id] {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->pendingApiAvailabilityCallbacks_.find(api);
        if (it == self->pendingApiAvailabilityCallbacks_.end()) return;
        for (qsizetype i = 0; i < it->size(); ++i) {
            if (it->at(i).expires != id) continue;
            // Taken off the list before it is run. The completion may add new waits and so change
            // the table, which is why the iterator is not used after this line.
            const TWLErrorCompletion block = it->takeAt(i).block;
            block(error(TWLErrorCode::Timeout));
            return;
        }
    });
    // Added after the timer is made, since the entry has to hold the timer's id for
    // releaseAPIWaiters to cancel it.
    pendingApiAvailabilityCallbacks_[api].append(Waiter{then, id, timer});
}

void TWLSonyCamera::updateAEResultWithCurrentValues() {
    const qint64 mode = valueForProperty(PI::AutoExposureMode).toLongLong();
    // In these two modes there is no result to show, and null clears an earlier one. A mode not
    // yet known reads as 0 and goes on to the full result.
    if (mode == 4 || mode == 5) return setAutoexposureResult(nullptr);
    auto result = std::make_shared<TWLCameraAEResult>();
    // Mode 3 leaves the aperture empty and mode 2 the shutter speed, so a reader of the result
    // must expect either to be null. A stored value of another type also ends as null through the
    // cast.
    if (mode != 3)
        result->apertureValue = std::dynamic_pointer_cast<Exvara::TWLApertureValue>(TWLSonyValueInterop::exposureValue(valueForProperty(PI::Aperture)));
    if (mode != 2)
        result->shutterSpeed =
            std::dynamic_pointer_cast<Exvara::TWLShutterSpeedValue>(TWLSonyValueInterop::exposureValue(valueForProperty(PI::ShutterSpeed)));
    setAutoexposureResult(result);
}

void TWLSonyCamera::setAutoexposureResult(std::shared_ptr<TWLCameraAEResult> result) {
    const QString k = QString::fromLatin1(AutoexposureResultKey);
    // Must come before the write and be matched by didChangeValue after it, so that observers of
    // this key see the old and the new result on the proper sides.
    willChangeValue(k);
    autoexposureResult_ = std::move(result);
    didChangeValue(k);
}

}  // namespace TarnwellCore
