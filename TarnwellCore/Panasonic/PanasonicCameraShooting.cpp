// Focus, shutter and live view of a Panasonic camera: touch AF with one
// waiting request, the one-shot release, and the UDP stream the camera sends
// after "startstream". Main queue.

#include "Exvara/TWLISOValue.h"
#include "TarnwellCore/Core/TWLCameraAEResult.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Panasonic/PanasonicCamera.h"
#include "TarnwellCore/Panasonic/PanasonicService.h"
#include "TarnwellCore/UtilityHelpers/LiveViewStreamAdapter.h"

#include <cmath>

namespace TarnwellCore {

namespace {

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }

using ExposureValue = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;
// A value of another type, or no value at all, comes back as null, which updateState treats as a
// difference to be written.
ExposureValue exposureOf(const QVariant& value) {
    return value.canConvert<ExposureValue>() ? value.value<ExposureValue>() : nullptr;
}

}  // namespace

// Focus is engaged by a touch command at a chosen point, so it depends on live view:
// touchAFAtPoint refuses without an active stream. A focus that is already engaged reports success
// and sends nothing.
void PanasonicCamera::engageAutoFocus(TWLErrorCompletion completion) {
    auto call = [completion](const std::optional<platform::Error>& error) {
        if (completion) completion(error);
    };
    if (autoFocusEngaged()) return call(std::nullopt);
    if (!currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::StillsShooting))
        return call(failure(TWLErrorCode::IncorrectCommandCategory));
    // updateState takes this rectangle from the frames, so a call made before the first one has
    // been handled ends here.
    if (!liveViewImageFrameInAspect_) return call(failure(TWLErrorCode::NotAvailable));
    const QRectF frame = *liveViewImageFrameInAspect_;
    QPointF point = frame.center();
    // With no earlier touch the centre of the frame is used. Otherwise each axis moves one unit
    // either way from the last point sent: (500, 300) may become (501, 299). The clamp keeps the
    // result inside the frame, so at the right edge a step of +1 stays where it was.
    if (lastTouchAfPoint_) {
        auto flip = coinFlip_ ? coinFlip_ : [] { return std::rand() % 2 == 0; };
        const double dx = flip() ? 1 : -1;
        const double dy = flip() ? 1 : -1;
        point = QPointF(std::clamp(lastTouchAfPoint_->x() + dx, frame.left(), frame.right()),
                        std::clamp(lastTouchAfPoint_->y() + dy, frame.top(), frame.bottom()));
    }
    // Set before the command goes out, because touchAFAtPoint can fail before it returns and its
    // callback must then find the flag to clear. A second call while the command is in flight also
    // sees it and returns success.
    setAutoFocusEngaged(true);
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    touchAFAtPoint(point, [weak, call](const std::optional<platform::Error>& error) {
        if (auto self = weak.lock(); self && error) self->setAutoFocusEngaged(false);
        call(error);
    });
}

// Nothing is sent to the camera; releasing focus only clears the flag. Outside the stills category
// an engaged focus stays engaged and the caller gets an error, while a focus that is not engaged
// reports success in any category.
void PanasonicCamera::disengageAutoFocus(TWLErrorCompletion completion) {
    std::optional<platform::Error> error;
    if (autoFocusEngaged()) {
        if (currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::StillsShooting)) setAutoFocusEngaged(false);
        else error = failure(TWLErrorCode::IncorrectCommandCategory);
    }
    if (completion) completion(error);
}

// The flag goes up before the answer, so a second call in the meantime succeeds without sending
// another capture. The answer then confirms the flag or, on an error, lowers it.
void PanasonicCamera::engageShutter(TWLErrorCompletion completion) {
    if (shutterEngaged()) return completion ? completion(std::nullopt) : void();
    if (!currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::StillsShooting))
        return completion ? completion(failure(TWLErrorCode::IncorrectCommandCategory)) : void();
    setShutterEngaged(true);
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    sendCommand({{"mode", "camcmd"}, {"value", "capture"}}, [weak, completion](const std::optional<platform::Error>& error) {
        if (auto self = weak.lock()) self->setShutterEngaged(!error);
        if (completion) completion(error);
    }, true);
}

// The flag stays up until the answer arrives and then drops whether or not the command succeeded;
// the error still reaches the caller.
void PanasonicCamera::disengageShutter(TWLErrorCompletion completion) {
    if (!shutterEngaged()) return completion ? completion(std::nullopt) : void();
    if (!currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::StillsShooting))
        return completion ? completion(failure(TWLErrorCode::IncorrectCommandCategory)) : void();
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    sendCommand({{"mode", "camcmd"}, {"value", "capture_cancel"}}, [weak, completion](const std::optional<platform::Error>& error) {
        if (auto self = weak.lock()) self->setShutterEngaged(false);
        if (completion) completion(error);
    }, true);
}

// Chains the four engage and disengage methods as connection steps, press before release, and
// calls the completion on the main queue at the end. The two focus steps are included only when
// engage is true.
void PanasonicCamera::invokeOneShotShutterExplicitlyEngagingAutoFocus(bool engage, TWLErrorCompletion completion) {
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    // Each operation runs on the main queue; its outcome ends the step.
    auto onMain = [weak](std::function<void(PanasonicCamera&, ErrorCallback)> operation) {
        return ConnectionStep([weak, operation](const platform::DispatchQueuePtr& queue, StepCompletion done) {
            // A step is handed its own queue, but the camera's methods belong on the main queue.
            // The work therefore hops there, and the outcome hops back before done is called.
            mainQueue()->async([weak, operation, queue, done] {
                auto self = weak.lock();
                // A camera that is gone must still produce an outcome, because done is what ends
                // the step.
                if (!self) return queue->async([done] { done(OperationResult::failed(failure(TWLErrorCode::GenericProtocolFailure))); });
                operation(*self, [queue, done](const std::optional<platform::Error>& error) {
                    queue->async([done, error] { done(OperationResult::from(error)); });
                });
            });
        });
    };
    QList<ConnectionStep> press;
    if (engage) press << onMain([](PanasonicCamera& camera, ErrorCallback done) { camera.engageAutoFocus(done); });
    press << onMain([](PanasonicCamera& camera, ErrorCallback done) { camera.engageShutter(done); });
    // Shutter first, then focus, the reverse of the press. A release method whose flag is down
    // succeeds without a command, so a press that failed early leaves little to undo.
    QList<ConnectionStep> release{onMain([](PanasonicCamera& camera, ErrorCallback done) { camera.disengageShutter(done); })};
    if (engage) release << onMain([](PanasonicCamera& camera, ErrorCallback done) { camera.disengageAutoFocus(done); });
    // The release steps always run, also after a failed press; the first error is reported.
    runConnectionSteps(press, cameraQueue_, [weak, release, completion](const OperationResult& pressed) {
        auto self = weak.lock();
        auto finish = [completion](std::optional<platform::Error> error) {
            mainQueue()->async([completion, error] {
                if (completion) completion(error);
            });
        };
        // Without the camera the release steps cannot run. An error from the press still takes
        // precedence over the general one.
        if (!self) return finish(pressed.error ? pressed.error : failure(TWLErrorCode::GenericProtocolFailure));
        self->runConnectionSteps(release, self->cameraQueue_, [pressed, finish](const OperationResult& released) {
            // If press and release both fail, the caller sees the press error; a release error
            // shows only after a good press.
            finish(pressed.error ? pressed.error : released.error);
        });
    });
}

// performingTouchAf_ marks the one command in flight. A request that arrives meanwhile waits in
// pendingTouchAfOperation_ and is started by the answer to that command.
void PanasonicCamera::touchAFAtPoint(const QPointF& point, TWLErrorCompletion completion) {
    auto call = [completion](const std::optional<platform::Error>& error) {
        if (completion) completion(error);
    };
    if (!currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::StillsShooting))
        return call(failure(TWLErrorCode::IncorrectCommandCategory));
    if (!liveViewStreamActive()) return call(failure(TWLErrorCode::NotAvailable));
    // qint64 ends near 9.22e18, and converting a double outside its range is undefined in C++. The
    // finite check and the limit of 9.0e18 keep the conversions below within range.
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()) || std::abs(point.x()) > 9.0e18 || std::abs(point.y()) > 9.0e18)
        return call(failure(TWLErrorCode::InvalidInput));
    if (performingTouchAf_) {
        if (pendingTouchAfOperation_) pendingTouchAfOperation_(true);
        std::weak_ptr<PanasonicCamera> weak = weak_from_this();
        pendingTouchAfOperation_ = [weak, point, call](bool superseded) {
            auto self = weak.lock();
            if (self) self->pendingTouchAfOperation_ = nullptr;
            if (superseded || !self) return call(std::nullopt);
            // Starting afresh repeats the checks, since the command category or the stream may
            // have changed during the wait.
            self->touchAFAtPoint(point, call);
        };
        return;
    }
    performingTouchAf_ = true;
    // engageAutoFocus steps from this point. It is recorded when a command is about to be sent,
    // not when a request is parked, and it stays even if the camera answers with an error.
    lastTouchAfPoint_ = point;
    // Fractions are cut off toward zero: (512.9, 340.2) is sent as "512/340".
    const QString value = QString::number(qint64(point.x())) + QLatin1Char('/') + QString::number(qint64(point.y()));
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    sendCommand({{"mode", "camctrl"}, {"type", "touch"}, {"value", value}, {"value2", "on"}},
                [weak, call](const std::optional<platform::Error>& error) {
        if (auto self = weak.lock()) {
            // This must drop before the waiting request runs, or that request would find it set
            // and park itself again with no answer left to wake it.
            self->performingTouchAf_ = false;
            // The closure clears the member that holds it, so a copy is what runs here. The
            // waiting request starts before this request's own completion is called.
            if (auto pending = self->pendingTouchAfOperation_) pending(false);
        }
        call(error);
    }, true);
}

// ---- Live view

void PanasonicCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                      TerminationHandler terminationHandler) {
    // Empty options leave image decoding on.
    beginLiveViewStreamWithDelivery(std::move(delivery), deliveryQueue, {}, std::move(terminationHandler));
}

// The streamer must be listening first, since startstream tells the camera which port to send to.
// The stream counts as active only when the camera's answer has led to an adapter; until then
// liveViewStreamerShouldProcessFrame turns frames away.
void PanasonicCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                      const QVariantMap& options, TerminationHandler handler) {
    auto end = [handler](TWLCameraLiveViewTerminationReason reason, std::optional<platform::Error> error) {
        if (handler) handler(reason, error);
    };
    if (liveViewStreamActive()) return end(TWLCameraLiveViewTerminationReason::AlreadyStreaming, std::nullopt);
    if (!currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::StillsShooting))
        return end(TWLCameraLiveViewTerminationReason::Failed, failure(TWLErrorCode::IncorrectCommandCategory));
    // An earlier start whose answer is still due may have left a streamer. Its delegate is removed
    // before it stops, so nothing it reports from then on reaches this camera.
    if (liveViewStreamer_) {
        liveViewStreamer_->setDelegate({});
        liveViewStreamer_->stopListening();
        liveViewStreamer_.reset();
    }
    const QVariant skip = options.value(QStringLiteral("TWLLiveViewOptionSkipImageDecoding"));
    // Only a real bool counts: true switches decoding off, while an integer 1 or a missing entry
    // leaves it on.
    const bool decode = skip.typeId() == QMetaType::Bool ? !skip.toBool() : true;
    auto streamer = PanasonicLiveViewStreamer::create(decode, QHostAddress(panasonicService_->ipv4Address().value_or(QString())));
    // Set before listening starts, so that an early failure already has a receiver.
    streamer->setDelegate(weak_from_this());
    if (!streamer->startListening() || !streamer->port())
        return end(TWLCameraLiveViewTerminationReason::Failed, failure(TWLErrorCode::GenericProtocolFailure));
    liveViewStreamer_ = streamer;
    // A replaced handler learns that its start ended.
    if (auto replaced = std::exchange(liveViewTerminationHandler_, handler))
        replaced(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    const auto queue = deliveryQueue ? deliveryQueue : mainQueue();
    requestHandler_->performRequest(QStringLiteral("cam.cgi"), *panasonicService_,
                                    PanasonicRequestHandler::Query{{"mode", "startstream"}, {"value", QString::number(*streamer->port())}},
                                    commandTimeout, cameraQueue_,
                                    [weak, handler, delivery, queue, streamer](const auto&, const auto&, const std::optional<QByteArray>& body) {
        std::optional<QString> result;
        const bool rejected = PanasonicRequestHandler::responseIndicatesFailure(body, result);
        // The answer is judged on cameraQueue_, but the live view members are changed on the main
        // queue.
        mainQueue()->async([weak, handler, delivery, queue, streamer, rejected] {
            auto self = weak.lock();
            if (!self) {
                // The captured handler is called here because the stored one is gone with the
                // camera.
                if (handler) handler(TWLCameraLiveViewTerminationReason::Failed, failure(TWLErrorCode::GenericProtocolFailure));
                return;
            }
            // The stream has ended or another start has replaced it, so this late answer must not
            // install an adapter. Holding streamer in the closure keeps its address from being
            // reused, which makes the pointer comparison reliable.
            if (self->liveViewStreamer_ != streamer) return;
            if (rejected) return self->handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason::Failed,
                                                                 failure(TWLErrorCode::GenericProtocolFailure));
            self->setLiveViewAdapter(LiveViewStreamAdapter::create(delivery, queue));
        });
    });
}

// Ties the active flag to the adapter: a non-null adapter makes the stream active, null makes it
// inactive. The mutex guards the pointer against the streamer callbacks that read it.
void PanasonicCamera::setLiveViewAdapter(std::shared_ptr<LiveViewStreamAdapter> adapter) {
    {
        std::lock_guard lock(adapterMutex_);
        liveViewAdapter_ = adapter;
    }
    // Called after the lock is released, so code that reacts to the flag can take adapterMutex_
    // itself.
    setLiveViewStreamActive(adapter != nullptr);
}

// Changes decoding only on an active stream, so a call made while startstream is unanswered has no
// effect. A missing or non-bool entry leaves the setting as it is.
void PanasonicCamera::applyLiveViewStreamOptions(const QVariantMap& options) {
    const QVariant skip = options.value(QStringLiteral("TWLLiveViewOptionSkipImageDecoding"));
    if (liveViewStreamActive() && liveViewStreamer_ && skip.typeId() == QMetaType::Bool) liveViewStreamer_->setDecodeImages(!skip.toBool());
}

void PanasonicCamera::endLiveViewStream() { endLiveViewStream(nullptr); }

// The stream is taken down whatever the camera answers to stopstream, and then runs after the
// termination handler. With no active stream it runs at once and nothing is sent.
void PanasonicCamera::endLiveViewStream(std::function<void()> then) {
    if (!liveViewStreamActive()) {
        if (then) then();
        return;
    }
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    requestHandler_->performRequest(QStringLiteral("cam.cgi"), *panasonicService_, PanasonicRequestHandler::Query{{"mode", "stopstream"}},
                                    commandTimeout, mainQueue(), [weak, then](const auto&, const auto&, const auto&) {
        if (auto self = weak.lock()) self->handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
        if (then) then();
    });
}

// Shared teardown for a stop, a refused start and a streamer failure. Streamer, adapter and flag
// are cleared before the handler runs, so the handler may begin a new stream from inside the call.
void PanasonicCamera::handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& error) {
    if (liveViewStreamer_) {
        liveViewStreamer_->setDelegate({});
        liveViewStreamer_->stopListening();
        liveViewStreamer_.reset();
    }
    // A refused start has no adapter yet, so the flag is left alone.
    if (liveViewStreamActive()) setLiveViewAdapter(nullptr);
    // Taking the handler out first means that a second end, such as a failure reported while
    // stopstream is awaited, does not call it again.
    if (auto handler = std::exchange(liveViewTerminationHandler_, nullptr)) handler(reason, error);
}

// A frame is skipped while the adapter still holds an undelivered one, so frames do not pile up
// behind a slow receiver.
bool PanasonicCamera::liveViewStreamerShouldProcessFrame(PanasonicLiveViewStreamer&) {
    std::lock_guard lock(adapterMutex_);
    return liveViewAdapter_ && !liveViewAdapter_->holdsUndeliveredFrame();
}

void PanasonicCamera::liveViewStreamerDidReceive(PanasonicLiveViewStreamer&, const std::shared_ptr<PanasonicLiveViewFrame>& frame) {
    std::shared_ptr<LiveViewStreamAdapter> adapter;
    {
        std::lock_guard lock(adapterMutex_);
        // The copy keeps the adapter alive and lets deliverFrame run without the lock, even if the
        // stream is ended meanwhile.
        adapter = liveViewAdapter_;
    }
    if (adapter) adapter->deliverFrame(frame);
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    mainQueue()->async([weak, frame] {
        if (auto self = weak.lock()) self->updateState(frame);
    });
}

void PanasonicCamera::liveViewStreamerDidFail(PanasonicLiveViewStreamer&, const platform::Error& error) {
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    mainQueue()->async([weak, error] {
        if (auto self = weak.lock()) self->handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason::Failed, error);
    });
}

// The frame's values refresh the exposure properties, each only when it changed.
void PanasonicCamera::updateState(const std::shared_ptr<PanasonicLiveViewFrame>& frame) {
    using Id = TWLPropertyIdentifier;
    // Gives nothing for a missing or non-numeric value. An empty optional is unequal to every
    // number, so the comparisons below also write a property that has no value yet.
    const auto number = [this](Id identifier) -> std::optional<qlonglong> {
        const QVariant value = currentValue(identifier);
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        return value.isValid() && ok ? std::optional(n) : std::nullopt;
    };
    std::optional<int> base;
    if (frame->exposureMode) base = frame->exposureMode->baseExposureMode();
    // The visibility depends on the mode alone, so it is recomputed only when the mode changes,
    // and after the new mode is stored.
    if (base && number(Id::AutoExposureMode) != qlonglong(*base)) {
        setValueFromLiveView(QVariant(qulonglong(*base)), Id::AutoExposureMode, true);
        updateSettableValueVisibility();
    }
    if (frame->afMode) {
        const qulonglong focus = *frame->afMode == PanasonicAFMode::afs ? 2 : *frame->afMode == PanasonicAFMode::afc ? 3 : 0;
        if (number(Id::FocusMode) != qlonglong(focus)) setValueFromLiveView(QVariant(focus), Id::FocusMode, true);
    }
    const auto applyExposure = [this](const ExposureValue& value, Id identifier) {
        const auto current = exposureOf(currentValue(identifier));
        // The null tests come first because isEqual needs both objects; a null on either side
        // counts as a difference.
        const bool differs = !current || !value || !current->isEqual(*value);
        // An identifier listed in ignoreFromLiveViewUntil_ is passed on even when its value is
        // equal.
        if (differs || ignoreFromLiveViewUntil_.count(identifier))
            setValueFromLiveView(value ? QVariant::fromValue(value) : QVariant(), identifier, true);
    };
    applyExposure(frame->currentApertureValue, Id::Aperture);
    applyExposure(frame->currentShutterSpeed, Id::ShutterSpeed);
    if (!liveViewImageFrameInAspect_ || *liveViewImageFrameInAspect_ != frame->imageFrameInAspect())
        liveViewImageFrameInAspect_ = frame->imageFrameInAspect();

    auto result = std::make_shared<TWLCameraAEResult>();
    if (base) {
        // Aperture and shutter speed are reported as automatic results in the modes where
        // updateSettableValueVisibility hides their settings. Mode 2 reports the aperture only,
        // mode 3 the shutter speed only, and mode 4 neither.
        if (*base != 3 && *base != 4) result->apertureValue = frame->currentApertureValue;
        if (*base != 2 && *base != 4) result->shutterSpeed = frame->currentShutterSpeed;
        const auto iso = exposureOf(currentValue(Id::ISOSpeed));
        // The camera's ISO counts as a result only while the ISO setting is automatic.
        if (iso && iso->isEqual(*Exvara::TWLISOValue::automaticISO())) result->ISOValue = frame->currentIso;
    }
    // Replaced only when different, so observers are not notified for each frame.
    if (!autoexposureResult_ || !autoexposureResult_->isEqual(*result)) setAutoexposureResult(result);

    qulonglong status = 0;
    // The second test asks whether the optional flag is present, not whether it is true. In mode 4
    // a reading within bounds gives status 1 and one beyond them 2; otherwise the status is 0 and
    // the last reading stays in place.
    if (frame->lightMeterReading && frame->lightMeterReadingIsBeyondBounds && base == 4) {
        applyExposure(frame->lightMeterReading, Id::LightMeterReading);
        status = *frame->lightMeterReadingIsBeyondBounds ? 2 : 1;
    }
    if (number(Id::LightMeterStatus) != qlonglong(status)) setValueFromLiveView(QVariant(status), Id::LightMeterStatus, true);
}

// The two notifications must enclose the assignment, so that observers can tell the old result
// from the new.
void PanasonicCamera::setAutoexposureResult(std::shared_ptr<TWLCameraAEResult> result) {
    willChangeValue(QLatin1String(AutoexposureResultKey));
    autoexposureResult_ = std::move(result);
    didChangeValue(QLatin1String(AutoexposureResultKey));
}

void PanasonicCamera::updateSettableValueVisibility() {
    using Id = TWLPropertyIdentifier;
    bool ok = false;
    const QVariant mode = currentValue(Id::AutoExposureMode);
    const qlonglong m = mode.toLongLong(&ok);
    // Without a readable mode the earlier visibility stays as it was.
    if (!mode.isValid() || !ok) return;
    // Mode 3 shows the aperture and hides the shutter speed, mode 2 does the opposite, mode 4
    // shows both, and other modes hide both.
    hiddenBackupSettableValueIdentifiers_[Id::Aperture] = m != 3 && m != 4;
    hiddenBackupSettableValueIdentifiers_[Id::ShutterSpeed] = m != 2 && m != 4;
    if (const auto setting = menuSetting(Id::ExposureCompensation)) menuSet_->setHideEnabledChoices(setting, m == 4);
    // Observers are told last, when the new visibility is already in place.
    for (Id identifier : {Id::ExposureCompensation, Id::Aperture, Id::ShutterSpeed}) notifySettableValuesObservers(identifier);
}

}  // namespace TarnwellCore
