// The Olympus camera's live view, the camera state read from its frames,
// focus, shutter, one-shot capture and the transfer of each shot's preview.

#include "TarnwellCore/Core/TWLCameraOptionKeys.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Olympus/TWLOlympusCamera.h"
#include "TarnwellCore/Olympus/TWLOlympusService.h"
#include "TarnwellCore/UtilityHelpers/LiveViewStreamAdapter.h"
#include "TarnwellCore/UtilityHelpers/TWLExifHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLHTTPCameraInitiatedTransfer.h"

#include <QHostAddress>
#include <QUuid>

namespace TarnwellCore {

namespace {

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }
QString word(const char* text) { return QString::fromLatin1(text); }
using Exposure = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;

// The failure is delivered synchronously, before the calling method returns, and a null completion
// is accepted.
void notAvailable(const TWLErrorCompletion& completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}

// A null pointer becomes an invalid QVariant, which updatePropertiesFromLiveViewFrame treats as
// "no value". Others are stored as the base pointer type Exposure, because value<Exposure>() in
// sameVariant looks for that type.
template <class Value>
QVariant exposureVariant(const std::shared_ptr<Value>& value) {
    return value ? QVariant::fromValue(Exposure(value)) : QVariant();
}

// Exposure values are compared by content, since two frames can carry equal values in different
// objects and comparing pointers would report a change. An exposure value never equals a variant
// without one; two variants that both lack one fall through to the plain comparison.
bool sameVariant(const QVariant& a, const QVariant& b) {
    const auto ea = a.value<Exposure>(), eb = b.value<Exposure>();
    if (ea || eb) return ea && eb && ea->isEqual(*eb);
    return a == b;
}

}  // namespace

// ---- Live view

void TWLOlympusCamera::setLiveViewAdapter(std::shared_ptr<LiveViewStreamAdapter> adapter) {
    {
        // The lock covers the swap and nothing more. Observers are notified after it is released,
        // so one that leads back to code taking adapterMutex_ does not meet a lock held here.
        std::lock_guard lock(adapterMutex_);
        liveViewAdapter_ = adapter;
    }
    willChangeValue(QStringLiteral("liveViewStreamAdapter"));
    didChangeValue(QStringLiteral("liveViewStreamAdapter"));
    // The active flag follows the adapter: it turns true once a start has got as far as installing
    // one, and false when resetLiveViewState passes null.
    setLiveViewStreamActive(adapter != nullptr);
}

void TWLOlympusCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                       TerminationHandler terminationHandler) {
    beginLiveViewStreamWithDelivery(std::move(delivery), deliveryQueue, {}, std::move(terminationHandler));
}

// Starting is a chain of asynchronous steps: switch to recording mode, open the local listener,
// ask the camera to stream to its port, then install the adapter. The stream counts as active
// after the last step. The callbacks hold the camera weakly, so a pending start does not keep it
// alive.
void TWLOlympusCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                       const QVariantMap& options, TerminationHandler terminationHandler) {
    // The refused caller's handler is called but not stored, so the running stream keeps the
    // handler it was started with.
    if (liveViewStreamActive()) {
        if (terminationHandler) terminationHandler(TWLCameraLiveViewTerminationReason::AlreadyStreaming, std::nullopt);
        return;
    }
    liveViewTerminationHandler_ = terminationHandler;
    const QVariant skip = options.value(QLatin1String(TWLLiveViewOptionSkipImageDecoding));
    // Decoding is on unless the option is present and true; an absent option and an explicit false
    // both give decode = true.
    const bool decode = !(skip.isValid() && skip.toBool());
    std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
    // A failed start tells its handler once; the handler is not kept for a later reset.
    const auto failed = [weak, terminationHandler](const platform::Error& error) {
        if (const auto self = weak.lock()) self->liveViewTerminationHandler_ = nullptr;
        if (terminationHandler) terminationHandler(TWLCameraLiveViewTerminationReason::Failed, error);
    };
    setMode(word(TWLOlympusCameraModeRecording), [weak, decode, delivery, deliveryQueue, failed](const auto& error) {
        const auto self = weak.lock();
        if (!self) return failed(failure(TWLErrorCode::NotConnected));
        if (error) return failed(*error);
        const auto streamer = TWLOlympusLiveViewStreamer::create(decode, QHostAddress(self->service_->hostName()));
        self->liveViewStreamer_ = streamer;
        streamer->setDelegate(self);
        // Listening has to start before the request below, because that request carries the
        // listener's port number to the camera.
        if (!streamer->startListening()) return failed(failure(TWLErrorCode::GenericProtocolFailure));
        self->performRequest(word(TWLOlympusEndpointTakeMisc),
                             {{word(TWLOlympusCommandParameter), word(TWLOlympusCommandStartLiveView)},
                              {word(TWLOlympusPortParameter), QString::number(streamer->port())}},
                             [weak, streamer, delivery, deliveryQueue, failed](const auto& error, const auto&, const auto&) {
            if (error) return failed(*error);
            const auto self = weak.lock();
            if (!self) return failed(failure(TWLErrorCode::NotConnected));
            // A reset while starting has dropped this streamer.
            if (self->liveViewStreamer_ != streamer) return failed(failure(TWLErrorCode::NotConnected));
            // Until this point streamerShouldProcessFrame answers false for want of an adapter, so
            // frames that arrive before the camera's reply are turned away.
            self->setLiveViewAdapter(LiveViewStreamAdapter::create(delivery, deliveryQueue));
        });
    });
}

// Unlike at the start, an absent option leaves the current decoding choice alone instead of
// switching decoding on. Without an active stream the call has no effect, and the options are not
// kept for the next one.
void TWLOlympusCamera::applyLiveViewStreamOptions(const QVariantMap& options) {
    const QVariant skip = options.value(QLatin1String(TWLLiveViewOptionSkipImageDecoding));
    if (liveViewStreamActive() && liveViewStreamer_ && skip.isValid()) liveViewStreamer_->noteUpdatedWantsImageDecoding(!skip.toBool());
}

void TWLOlympusCamera::endLiveViewStream() { endLiveViewStream(nullptr, nullptr); }

// The callback goes to callbackQueue, or to the main queue if none is given. With no active stream
// it is still dispatched asynchronously, with no error, so the caller sees the same timing on both
// paths.
void TWLOlympusCamera::endLiveViewStream(TWLErrorCompletion callback, const platform::DispatchQueuePtr& callbackQueue) {
    const auto queue = callbackQueue ? callbackQueue : mainQueue();
    if (!liveViewStreamActive()) {
        if (callback) queue->async([callback] { callback(std::nullopt); });
        return;
    }
    std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
    performRequest(word(TWLOlympusEndpointTakeMisc), {{word(TWLOlympusCommandParameter), word(TWLOlympusCommandStopLiveView)}},
                   [weak, callback, queue](const auto& error, const auto&, const auto&) {
        // The local side is torn down whether or not the camera accepted the stop command. The
        // termination handler is told EndedNormally either way, while the callback still receives
        // the request's error.
        if (const auto self = weak.lock()) {
            // This must come before the reset, which drops the camera's pointer to the streamer.
            if (self->liveViewStreamer_) self->liveViewStreamer_->stopListening();
            self->resetLiveViewState(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
        }
        if (callback) queue->async([callback, error] { callback(error); });
    });
}

// Common teardown for a normal end and for a streamer failure. It also works when no adapter was
// installed yet: the streamer and stored handler are dropped, and the active flag is left alone.
void TWLOlympusCamera::resetLiveViewState(TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& error) {
    if (liveViewStreamer_) liveViewStreamer_->setDelegate({});
    liveViewStreamer_.reset();
    if (liveViewStreamActive()) setLiveViewAdapter(nullptr);
    // The handler is moved out and the member cleared before the call, so a handler that starts a
    // new stream can store its own without having it wiped afterwards. The explicit nullptr is
    // needed because a moved-from callable is not guaranteed to be empty.
    if (auto handler = std::move(liveViewTerminationHandler_)) {
        liveViewTerminationHandler_ = nullptr;
        handler(reason, error);
    }
}

void TWLOlympusCamera::setLiveViewZoomCenterPoint(const QPointF&, TWLErrorCompletion completion) { notAvailable(completion); }

// ---- Streamer delegate

bool TWLOlympusCamera::streamerShouldProcessFrame(TWLOlympusLiveViewStreamer&) {
    // Answering false while an earlier frame is still undelivered makes a slow consumer skip
    // frames rather than build up a backlog. The check runs under the lock, so the adapter cannot
    // be swapped between the two tests.
    std::lock_guard lock(adapterMutex_);
    return liveViewAdapter_ && !liveViewAdapter_->holdsUndeliveredFrame();
}

void TWLOlympusCamera::streamerDidReceiveFrame(TWLOlympusLiveViewStreamer&, const std::shared_ptr<TWLOlympusLiveViewFrame>& frame) {
    // The local copy keeps the adapter alive if setLiveViewAdapter(nullptr) runs meanwhile, and
    // lets deliverFrame run without the lock. A null frame skips the state update but is still
    // passed to the adapter.
    std::shared_ptr<LiveViewStreamAdapter> adapter;
    {
        std::lock_guard lock(adapterMutex_);
        adapter = liveViewAdapter_;
    }
    // The frame's camera state is queued before the frame is handed on, so
    // whoever takes the frame on the main queue finds its state applied.
    if (frame) queueStateOfLiveViewFrame(frame);
    if (adapter) adapter->deliverFrame(frame);
}

void TWLOlympusCamera::queueStateOfLiveViewFrame(const std::shared_ptr<TWLOlympusLiveViewFrame>& frame) {
    std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
    // Properties and the preview state are changed on the main queue, not on whichever thread
    // delivered the frame. The captured shared pointer keeps the frame alive until then.
    mainQueue()->async([weak, frame] {
        const auto self = weak.lock();
        if (!self) return;
        self->updatePropertiesFromLiveViewFrame(*frame);
        // Finds the moment a shot has been written to the card. engageShutter sets 1, the first
        // frame with cardIsWriting moves it to 2, and the first frame without it after that
        // returns it to 0 and offers the preview. From state 1, frames reading no, yes, yes, no
        // give 1, 2, 2, 0, with the preview on the fourth. Waiting for the write to begin keeps a
        // frame taken before it from ending the wait early.
        auto& state = self->waitingForShotPreviewState_;
        if (state == 1 && frame->cardIsWriting) state = 2;
        else if (state == 2 && !frame->cardIsWriting) {
            state = 0;
            self->handleStoppedWritingWhileWaitingForShotPreview(*frame);
        }
    });
}

void TWLOlympusCamera::streamerDidFailWithError(TWLOlympusLiveViewStreamer&, const platform::Error& error) {
    std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
    // The reset releases the streamer, changes observable state and calls the termination handler,
    // so it is moved to the main queue instead of running inside the streamer's own callback.
    mainQueue()->async([weak, error] {
        const auto self = weak.lock();
        if (!self) return;
        self->handleValueForUniversalPropertyChanged(TWLPropertyIdentifier(14));
        self->resetLiveViewState(TWLCameraLiveViewTerminationReason::Failed, error);
    });
}

// ---- Camera state from frames

void TWLOlympusCamera::setAutoexposureResult(std::shared_ptr<TWLCameraAEResult> result) {
    // The two notifications must bracket the assignment, so that an observer can read the old
    // value at the first and the new one at the second.
    willChangeValue(QLatin1String(AutoexposureResultKey));
    autoexposureResult_ = std::move(result);
    didChangeValue(QLatin1String(AutoexposureResultKey));
}

std::shared_ptr<TWLCameraAEResult> TWLOlympusCamera::aeResultForAEMode(uint64_t aeMode, const TWLOlympusLiveViewFrame& frame) const {
    auto result = std::make_shared<TWLCameraAEResult>();
    result->autoExposureClipped = frame.hasAutoExposureWarning || frame.hasMeteringWarning;
    // Just the values not excluded by the mode are filled in: mode 2 gets the aperture, mode 3 the
    // shutter speed, mode 4 neither, and other modes, 5 included, get both. Fields left out keep
    // their defaults.
    if (aeMode != 3 && aeMode != 4) result->apertureValue = frame.currentApertureValue;
    if (aeMode != 2 && aeMode != 4) result->shutterSpeed = frame.currentShutterSpeed;
    // The frame's ISO is reported only while property 0 holds automatic ISO; with a fixed value,
    // or none, the field stays unset.
    const auto iso = valueForProperty(TWLPropertyIdentifier(0)).value<Exposure>();
    if (iso && iso->isEqual(*Exvara::TWLISOValue::automaticISO())) result->ISOValue = frame.currentISOValue;
    return result;
}

void TWLOlympusCamera::updatePropertiesFromLiveViewFrame(const TWLOlympusLiveViewFrame& frame) {
    // If property 9 has no value yet this reads as 0, which counts as not manual below.
    const uint64_t aeMode = valueForProperty(TWLPropertyIdentifier(9)).toULongLong();
    const bool manual = aeMode == 4 || aeMode == 5;
    const auto result = aeResultForAEMode(aeMode, frame);
    // This runs for each processed frame, so the result is published only when it differs from the
    // last one; otherwise observers would be notified at frame rate.
    if (!autoexposureResult_ || !result->isEqual(*autoexposureResult_)) setAutoexposureResult(result);
    // A property missing from properties_ is skipped, and the notification is sent only when
    // updating the limits returns true.
    if (auto it = properties_.find(word(TWLOlympusPropertyNameFocalValue));
        it != properties_.end() &&
        it->updateSettableValuesWithMinimumValue(exposureVariant(frame.minimumApertureValue), exposureVariant(frame.maximumApertureValue)))
        handleValidSettableValuesForUniversalPropertyChanged(TWLPropertyIdentifier(2));
    if (auto it = properties_.find(word(TWLOlympusPropertyNameExposureCompensation)); it != properties_.end()) {
        // In modes 4 and 5 both limits are passed as empty variants, so the frame's compensation
        // range is not offered there.
        const QVariant minimum = manual ? QVariant() : exposureVariant(frame.minimumExposureCompensation);
        const QVariant maximum = manual ? QVariant() : exposureVariant(frame.maximumExposureCompensation);
        if (it->updateSettableValuesWithMinimumValue(minimum, maximum))
            handleValidSettableValuesForUniversalPropertyChanged(TWLPropertyIdentifier(3));
    }
    // Each number is wrapped as the same type, so the plain comparison in sameVariant compares
    // like with like.
    const auto number = [](uint64_t value) { return QVariant::fromValue(qulonglong(value)); };
    // Values read from the frame, keyed by property. Property 15 is 1 for a non-zero focal length,
    // otherwise 0. Properties 22 and 23 depend on the mode: in mode 4 with a metering warning, 22
    // is 2 and 23 holds the current compensation; without the warning 22 is 1; in mode 3, 22 is 0
    // and 23 is empty.
    const std::pair<TWLPropertyIdentifier, QVariant> fresh[] = {
        {TWLPropertyIdentifier(7), number(frame.focusMode)},
        {TWLPropertyIdentifier(14), number(frame.imagesRemainingOnCard)},
        {TWLPropertyIdentifier(15), number(frame.lensCurrentFocalLength != 0 ? 1 : 0)},
        {TWLPropertyIdentifier(4), number(frame.batteryLevel)},
        {TWLPropertyIdentifier(22), number(manual ? (frame.hasMeteringWarning ? 2 : 1) : 0)},
        // None: the reading is removed.
        {TWLPropertyIdentifier(23), manual ? exposureVariant(frame.currentExposureCompensation) : QVariant()},
    };
    // Differences are collected first and applied together, so a frame that changes nothing
    // returns early without touching the stored values or notifying anyone.
    QList<std::pair<TWLPropertyIdentifier, QVariant>> changes;
    bool addsIdentifier = false;
    for (const auto& [identifier, value] : fresh) {
        const auto stored = std::find_if(manuallySetPropertyValues_.begin(), manuallySetPropertyValues_.end(),
                                         [&](const auto& entry) { return entry.first == identifier; });
        const bool present = stored != manuallySetPropertyValues_.end();
        // An empty value for an identifier that is not stored leaves nothing to remove. This test
        // also guarantees that an empty value reaching the erase step below has an entry to erase.
        if (!present && !value.isValid()) continue;
        if (present && sameVariant(stored->second, value)) continue;
        changes.append({identifier, value});
        addsIdentifier = addsIdentifier || !present;
    }
    if (changes.isEmpty()) return;
    // Each entry is looked up again because appending or erasing for an earlier change can
    // invalidate iterators found before. The lambda captures locals by reference, so
    // announceKnownProperties must run it before returning.
    const auto apply = [&] {
        for (const auto& [identifier, value] : changes) {
            const auto stored = std::find_if(manuallySetPropertyValues_.begin(), manuallySetPropertyValues_.end(),
                                             [&](const auto& entry) { return entry.first == identifier; });
            if (!value.isValid()) manuallySetPropertyValues_.erase(stored);
            else if (stored != manuallySetPropertyValues_.end()) stored->second = value;
            else manuallySetPropertyValues_.append({identifier, value});
        }
    };
    // A new identifier changes the set of known properties as well as a value, so storing it has
    // to happen inside that announcement.
    if (addsIdentifier) announceKnownProperties(apply);
    else apply();
    // Value notifications follow once the whole batch is stored, so a listener that reads another
    // property from the same frame gets its new value.
    for (const auto& change : changes) handleValueForUniversalPropertyChanged(change.first);
}

// Sends no request itself: it builds the URL of the recorded view and wraps it, with the frame's
// orientation converted to an EXIF rotation, in a transfer that is passed to the registered
// handlers.
void TWLOlympusCamera::handleStoppedWritingWhileWaitingForShotPreview(const TWLOlympusLiveViewFrame& frame) {
    const QUrl url = TWLOlympusRequestHandler::urlForEndpoint(
        word(TWLOlympusEndpointTakeMisc), *service_, {{word(TWLOlympusCommandParameter), word(TWLOlympusGetRecordedViewParameter)}});
    const auto orientation = TWLExifHelpers::exifRotationFromUniversalOrientation(rawValue(frame.orientation()));
    // The transfer receives the camera as a weak pointer, so the transfer kept in
    // lastInitiatedTransfer_ does not form an ownership cycle with it.
    std::weak_ptr<TWLHTTPCameraInitiatedTransferSourceCamera> camera = shared_from_this();
    lastInitiatedTransfer_ = TWLHTTPCameraInitiatedTransfer::create(url, QString(), camera, uint64_t(orientation));
    // Iterating over a copy lets a handler add or remove handlers during its call without
    // invalidating the loop. One removed that way is still called in this round.
    const auto handlers = previewHandlers_;
    for (const auto& [token, handler] : handlers)
        if (handler) handler(lastInitiatedTransfer_);
}

// ---- Focus

QRectF TWLOlympusCamera::rectFromActiveFrameValue(const QString& value) {
    // Parses "x-y_WxH": "0040-0030_0560x0420" gives origin 40,30 and size 560 by 420. Text that
    // does not split into exactly these parts yields a null rectangle, which callers treat as no
    // usable frame.
    const QStringList halves = value.split(QLatin1Char('_'));
    if (halves.size() != 2) return {};
    const QStringList origin = halves[0].split(QLatin1Char('-'));
    const QStringList size = halves[1].split(QLatin1Char('x'));
    if (origin.size() != 2 || size.size() != 2) return {};
    // Leading digits; none reads as 0.
    const auto integer = [](const QString& text) {
        // Stopping at nine digits keeps the result at or below 999999999, which fits an int, so
        // toInt cannot overflow and fall back to 0.
        qsizetype digits = 0;
        while (digits < text.size() && digits < 9 && text[digits].isDigit()) ++digits;
        return text.left(digits).toInt();
    };
    return QRectF(integer(origin[0]), integer(origin[1]), integer(size[0]), integer(size[1]));
}

// Needs a running live view and a known active frame, since the point is clamped to that frame
// before it is sent. The completion receives the camera's answer to the command.
void TWLOlympusCamera::touchAFAtPoint(const QPointF& point, TWLErrorCompletion completion) {
    const auto frameValue = properties_.find(word(TWLOlympusPropertyNameTouchActiveFrame));
    if (!liveViewStreamActive() || frameValue == properties_.end()) return notAvailable(completion);
    const QRectF frame = rectFromActiveFrameValue(frameValue->currentValue());
    if (frame.x() == 0 && frame.y() == 0 && frame.width() == 0 && frame.height() == 0) return notAvailable(completion);
    // Points outside the frame move to its nearest edge, and the far edges count as inside. With
    // the frame 40,30 sized 560 by 420, the point 700,10 becomes 600,30.
    const QPointF clamped(std::min(std::max(point.x(), frame.left()), frame.left() + frame.width()),
                          std::min(std::max(point.y(), frame.top()), frame.top() + frame.height()));
    // Remembered before the camera answers, so engageAutoFocus reuses this point even if the
    // request fails.
    lastTouchAfPoint_ = clamped;
    // Each coordinate loses its fraction and is padded to at least four digits: 600,30 is sent as
    // "0600x0030".
    const QString text = QStringLiteral("%1x%2").arg(int(clamped.x()), 4, 10, QLatin1Char('0')).arg(int(clamped.y()), 4, 10, QLatin1Char('0'));
    performRequest(word(TWLOlympusEndpointTakeMotion),
                   {{word(TWLOlympusCommandParameter), word(TWLOlympusCommandAssignAFFrame)}, {word(TWLOlympusPointParameter), text}},
                   [completion](const auto& error, const auto&, const auto&) {
        if (completion) completion(error);
    });
}

// Shutter mode focuses with a half push; recording mode has no such command here and goes through
// touch focus instead. Other modes, or recording without touch focus, report NotAvailable.
void TWLOlympusCamera::engageAutoFocus(TWLErrorCompletion completion) {
    if (autoFocusEngaged()) {
        if (completion) completion(std::nullopt);
        return;
    }
    if (currentMode_ == QLatin1String(TWLOlympusCameraModeShutter)) {
        // Set before the request so that a second call made while it is pending finds focus
        // engaged and does not send another half push. The answer clears the flag again on error.
        setAutoFocusEngaged(true);
        std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
        performRequest(word(TWLOlympusEndpointExecuteShutter), {{word(TWLOlympusCommandParameter), word(TWLOlympusShutterHalfPush)}},
                       [weak, completion](const auto& error, const auto&, const auto&) {
            if (const auto self = weak.lock()) self->setAutoFocusEngaged(!error);
            if (completion) completion(error);
        });
        return;
    }
    if (currentMode_ == QLatin1String(TWLOlympusCameraModeRecording) && supportsTouchAF()) {
        QPointF point;
        // The last touched point takes precedence as long as neither coordinate is negative;
        // otherwise the centre of the active frame is used, for example 320,240 for the frame
        // 40,30 sized 560 by 420.
        if (lastTouchAfPoint_ && lastTouchAfPoint_->x() >= 0 && lastTouchAfPoint_->y() >= 0) {
            point = *lastTouchAfPoint_;
        } else {
            const auto frameValue = properties_.find(word(TWLOlympusPropertyNameTouchActiveFrame));
            const QRectF frame = frameValue == properties_.end() ? QRectF() : rectFromActiveFrameValue(frameValue->currentValue());
            if (frame.isEmpty()) return notAvailable(completion);
            point = frame.center();
        }
        setAutoFocusEngaged(true);
        touchAFAtPoint(point, completion);
        return;
    }
    notAvailable(completion);
}

void TWLOlympusCamera::disengageAutoFocus(TWLErrorCompletion completion) {
    if (!autoFocusEngaged()) {
        if (completion) completion(std::nullopt);
        return;
    }
    if (currentMode_ == QLatin1String(TWLOlympusCameraModeShutter)) {
        std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
        performRequest(word(TWLOlympusEndpointExecuteShutter), {{word(TWLOlympusCommandParameter), word(TWLOlympusShutterHalfRelease)}},
                       [weak, completion](const auto& error, const auto&, const auto&) {
            // Cleared even when the release fails, so the next engageAutoFocus sends a new half
            // push instead of returning early.
            if (const auto self = weak.lock()) self->setAutoFocusEngaged(false);
            if (completion) completion(error);
        });
        return;
    }
    if (currentMode_ == QLatin1String(TWLOlympusCameraModeRecording) && supportsTouchAF()) {
        // Touch focus has no release command here, so in recording mode disengaging is purely
        // local and succeeds immediately.
        setAutoFocusEngaged(false);
        if (completion) completion(std::nullopt);
        return;
    }
    notAvailable(completion);
}

void TWLOlympusCamera::setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>&, TWLErrorCompletion completion) {
    notAvailable(completion);
}

void TWLOlympusCamera::driveFocusByAmount(TWLFocusDriveAmount, TWLFocusDriveDirection, TWLErrorCompletion completion) {
    notAvailable(completion);
}

// ---- Shutter

void TWLOlympusCamera::engageShutter(TWLErrorCompletion completion) {
    if (shutterEngaged()) {
        if (completion) completion(std::nullopt);
        return;
    }
    // Raised before the request so that repeated calls while it is pending return early; the
    // answer lowers it if the camera refuses.
    setShutterEngaged(true);
    // The mode is read once, when the request is sent, so the answer is handled by the command
    // actually used even if currentMode_ changes in the meantime.
    const bool shutterMode = currentMode_ == QLatin1String(TWLOlympusCameraModeShutter);
    std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
    const auto answer = [weak, completion, shutterMode](const auto& error, const auto&, const auto&) {
        if (const auto self = weak.lock()) {
            self->setShutterEngaged(!error);
            // Starts the wait that queueStateOfLiveViewFrame completes from later frames. It is
            // not started in shutter mode, and a new shot restarts it at 1 whatever stage an
            // earlier one had reached.
            if (!error && !shutterMode) self->waitingForShotPreviewState_ = 1;
        }
        if (completion) completion(error);
    };
    if (shutterMode)
        performRequest(word(TWLOlympusEndpointExecuteShutter), {{word(TWLOlympusCommandParameter), word(TWLOlympusShutterFullPush)}}, answer);
    else
        performRequest(word(TWLOlympusEndpointTakeMotion), {{word(TWLOlympusCommandParameter), word(TWLOlympusCommandStartTakingPhotos)}},
                       answer);
}

void TWLOlympusCamera::disengageShutter(TWLErrorCompletion completion) {
    if (!shutterEngaged()) {
        if (completion) completion(std::nullopt);
        return;
    }
    std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
    const auto answer = [weak, completion](const auto& error, const auto&, const auto&) {
        // As with focus, the flag falls even on error, so a failed release does not block the next
        // engageShutter; the error still reaches the completion.
        if (const auto self = weak.lock()) self->setShutterEngaged(false);
        if (completion) completion(error);
    };
    if (currentMode_ == QLatin1String(TWLOlympusCameraModeShutter))
        performRequest(word(TWLOlympusEndpointExecuteShutter), {{word(TWLOlympusCommandParameter), word(TWLOlympusShutterFullRelease)}},
                       answer);
    else
        performRequest(word(TWLOlympusEndpointTakeMotion), {{word(TWLOlympusCommandParameter), word(TWLOlympusCommandStopTakingPhotos)}},
                       answer);
}

void TWLOlympusCamera::invokeOneShotShutterExplicitlyEngagingAutoFocus(bool engageAutoFocus, TWLErrorCompletion completion) {
    // Shutter mode has a combined half and full push, so engageAutoFocus has no influence on this
    // path.
    if (currentMode_ == QLatin1String(TWLOlympusCameraModeShutter)) return invokeOneShotShutterInShutterMode(completion);
    // Turns a member function into an Operation. The camera is looked up when the step runs, and
    // if it is gone the step still calls done, with NotConnected, so the chain is not left
    // waiting.
    const auto step = [](void (TWLOlympusCamera::*call)(TWLErrorCompletion), std::weak_ptr<TWLOlympusCamera> weak) -> Operation {
        return [call, weak](ErrorCallback done) {
            const auto self = weak.lock();
            if (!self) return done(failure(TWLErrorCode::NotConnected));
            ((*self).*call)(done);
        };
    };
    std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
    QList<Operation> operations;
    // The order mirrors a press and release: focus on, shutter on, shutter off, focus off. Without
    // engageAutoFocus only the two shutter steps are queued.
    if (engageAutoFocus) operations << step(&TWLOlympusCamera::engageAutoFocus, weak);
    operations << step(&TWLOlympusCamera::engageShutter, weak) << step(&TWLOlympusCamera::disengageShutter, weak);
    if (engageAutoFocus) operations << step(&TWLOlympusCamera::disengageAutoFocus, weak);
    executeOperations(operations, [completion](const auto& error) {
        if (completion) completion(error);
    });
}

// Sends the combined push and, once that has succeeded, the combined release. It changes neither
// the engaged flags nor waitingForShotPreviewState_, so no preview transfer follows from this
// path.
void TWLOlympusCamera::invokeOneShotShutterInShutterMode(TWLErrorCompletion completion) {
    std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
    const auto finish = [completion](const std::optional<platform::Error>& error) {
        // The result is always posted to the main queue, whichever of the two requests ended the
        // sequence.
        if (completion) mainQueue()->async([completion, error] { completion(error); });
    };
    performRequest(word(TWLOlympusEndpointExecuteShutter), {{word(TWLOlympusCommandParameter), word(TWLOlympusShutterHalfAndFullPush)}},
                   [weak, finish](const auto& error, const auto&, const auto&) {
        const auto self = weak.lock();
        // The request's own error takes precedence; NotConnected is reported when the push
        // succeeded but the camera object no longer exists.
        if (error || !self) return finish(error ? error : failure(TWLErrorCode::NotConnected));
        self->performRequest(word(TWLOlympusEndpointExecuteShutter),
                             {{word(TWLOlympusCommandParameter), word(TWLOlympusShutterFullAndHalfRelease)}},
                             [finish](const auto& error, const auto&, const auto&) { finish(error); });
    });
}

// ---- Transfers

QString TWLOlympusCamera::addCameraInitiatedTransferHandler(TransferHandler handler) {
    // A token is returned even for an empty handler, which is not stored; removing that token
    // later simply matches nothing.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (handler) previewHandlers_.append({token, std::move(handler)});
    return token;
}

void TWLOlympusCamera::removeCameraInitiatedTransferHandlerWithToken(const QString& token) {
    previewHandlers_.removeIf([&](const auto& entry) { return entry.first == token; });
}

// ---- Video: not offered

void TWLOlympusCamera::startVideoRecording(TWLErrorCompletion completion) { notAvailable(completion); }
void TWLOlympusCamera::endVideoRecording(TWLErrorCompletion completion) { notAvailable(completion); }

}  // namespace TarnwellCore
