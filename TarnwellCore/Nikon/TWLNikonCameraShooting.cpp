// TWLNikonCamera: focus, shutter, video recording, the application mode and
// the diagnostics report.
#include "TarnwellCore/Nikon/TWLNikonCamera.h"

#include "TarnwellCore/Core/TWLBasicVideoTimerValue.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TarnwellCoreVersion.h"
#include "platform/foundation/Clock.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"

#include <cmath>

namespace TarnwellCore {

namespace {
// Response codes compared with the reply to a command or with the result of the ready poll. The
// constants below them are the operation and property codes this code sends or looks up.
constexpr quint16 responseOK = 0x2001;
constexpr quint16 deviceBusy = 0x2019;
// Read in two ways: engageShutter takes it as a successfully opened bulb exposure, while
// disengageShutter lists it among the busy codes and keeps polling through it.
constexpr quint16 bulbReleaseBusy = 0xA200;
constexpr quint16 notLiveView = 0xA00B;
constexpr quint16 afDriveOperation = 0x90C1;
constexpr quint16 afDriveCancelOperation = 0x9206;
constexpr quint16 releaseOperation = 0x9207;
constexpr quint16 terminateCaptureOperation = 0x920C;
constexpr quint16 startMovieOperation = 0x920A;
constexpr quint16 endMovieOperation = 0x920B;
constexpr quint16 applicationModeOperation = 0x9435;
constexpr quint16 mfDriveOperation = 0x9204;
constexpr quint16 changeAFAreaOperation = 0x9205;
constexpr quint32 captureDestinationProperty = 0xD10B;
constexpr quint32 movieProhibitionProperty = 0xD0A4;
constexpr quint32 applicationModeProperty = 0xD1F0;

platform::Error error(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::Error error(TWLErrorCode code, const char* description) {
    return TWLError::errorWithTWLErrorCode(code, QString::fromLatin1(description));
}
// Callers pass 0 when neither a transport error nor a response arrived, so a missing reply still
// becomes an error and not a success.
platform::Error cameraError(quint16 code) { return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Nikon); }
// Packs command parameters as consecutive 32-bit words in list order, so the order inside the
// braces is the order the camera receives. Two values make 8 bytes.
QByteArray params(std::initializer_list<quint32> values) {
    DataWriter w;
    for (quint32 v : values) w.writeU32(v);
    return w.take();
}
// An empty std::function throws when called, so completions go through this check and callers may
// pass none.
void complete(const TWLErrorCompletion& completion, std::optional<platform::Error> e) {
    if (completion) completion(e);
}
}  // namespace

// Bit 0 of the command categories stands for stills. The video methods test bit 2 (value 4) of the
// same mask, so a mask of 5 would allow both.
bool TWLNikonCamera::stillsCurrent() const { return rawValue(currentCommandCategories()) & 1; }

// The store sits between the two change notifications so that observers of the key can see both
// the old and the new value. Assigning currentVideoTimerValue_ directly would bypass them.
void TWLNikonCamera::setCurrentVideoTimerValue(std::shared_ptr<TWLVideoTimerValue> value) {
    willChangeValue(CurrentVideoTimerValueKey);
    currentVideoTimerValue_ = std::move(value);
    didChangeValue(CurrentVideoTimerValueKey);
}

// Polls until the camera answers with something outside the busy list, and hands that code or an
// error to the callback on the main queue. The list therefore decides which states count as an
// outcome: a code left out of it ends the poll and reaches the caller.
void TWLNikonCamera::pollThenComplete(const QList<quint16>& busy,
                                      std::function<void(std::optional<quint16>, std::optional<platform::Error>)> then) {
    pollForDeviceReadyWithBusyCodes(busy, [then](std::optional<quint16> code, const std::optional<platform::Error>& e) { then(code, e); },
                                    platform::DispatchQueue::main());
}

// Runs asynchronous steps strictly one after another. Each step's callback starts the rest of the
// list, and the first error ends the chain and goes to the caller, so later steps, including any
// that undo earlier ones, do not run. An empty list is success.
void TWLNikonCamera::executeOperations(QList<Operation> operations, TWLErrorCompletion then) {
    if (operations.isEmpty()) return complete(then, std::nullopt);
    // The list is a by-value copy, so taking the first entry leaves exactly the remaining steps
    // for the lambda to capture.
    const Operation first = operations.takeFirst();
    first([operations, then](const std::optional<platform::Error>& e) {
        if (e) return complete(then, e);
        executeOperations(operations, then);
    });
}

// ---- Focus

void TWLNikonCamera::engageAutoFocus(TWLErrorCompletion completion) {
    // The flag is true only while a drive is under way. A second call in that time succeeds at
    // once without waiting for the first drive to finish.
    if (autoFocusEngaged()) return complete(completion, std::nullopt);
    setAutoFocusEngaged(true);
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    device_->sendPTPCommand(afDriveOperation, std::nullopt, [weak, completion](const auto& e, const std::optional<TWLPTPMessage>& response) {
        auto self = weak.lock();
        if (!self) return complete(completion, error(TWLErrorCode::NotConnected));
        // The drive never started, so the flag set before sending has to be cleared here.
        // Otherwise later calls would return early as if focusing were still running.
        if (e || !response || response->responseCode() != responseOK) {
            self->setAutoFocusEngaged(false);
            return complete(completion, e ? *e : cameraError(response ? response->responseCode() : 0));
        }
        // Accepting the command only starts the drive; the result is the first code that is not
        // deviceBusy. The flag is cleared for success and failure alike, and a code other than OK
        // is passed on as a camera error.
        self->pollThenComplete({deviceBusy}, [weak, completion](std::optional<quint16> code, std::optional<platform::Error> e) {
            if (auto self = weak.lock()) self->setAutoFocusEngaged(false);
            complete(completion, e ? e : (code == responseOK ? std::nullopt : std::optional(cameraError(*code))));
        });
    });
}

void TWLNikonCamera::disengageAutoFocus(TWLErrorCompletion completion) {
    // With no drive running there is nothing to cancel. This is also the path taken when
    // engageAutoFocus has already finished and cleared the flag.
    if (!autoFocusEngaged()) return complete(completion, std::nullopt);
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    device_->sendPTPCommand(afDriveCancelOperation, std::nullopt, [weak, completion](const auto& e, const std::optional<TWLPTPMessage>& response) {
        if (e) return complete(completion, e);
        if (!response || response->responseCode() != responseOK) return complete(completion, cameraError(response ? response->responseCode() : 0));
        // Cleared only after the camera accepted the cancel. On an error the flag stays as it was.
        if (auto self = weak.lock()) self->setAutoFocusEngaged(false);
        complete(completion, std::nullopt);
    });
}

// Moves the lens by one of three fixed step sizes. The checks run from lasting conditions to
// momentary ones: focus drive support and a non-zero focus property, then a running live view,
// then the range of the arguments. Refusals are delivered through the main queue and send nothing
// to the camera.
void TWLNikonCamera::driveFocusByAmount(TWLFocusDriveAmount amount, TWLFocusDriveDirection direction, TWLErrorCompletion completion) {
    const auto main = platform::DispatchQueue::main();
    if (!supportsFunctionality(TWLCameraSupportedFunctionality::DriveFocus) || valueForProperty(TWLPropertyIdentifier(7)).toULongLong() == 0)
        return deliverError(main, completion, error(TWLErrorCode::NotAvailable, "Camera in MF mode or not supported by camera"));
    if (!liveViewStreamActive()) return deliverError(main, completion, error(TWLErrorCode::RequiresLiveView));
    // Both enums are widened to signed integers so that out-of-range values, negative ones
    // included, are rejected before the amount is used as an index into the three-entry step
    // table.
    const qint64 d = qint64(direction), a = qint64(amount);
    if (d < 0 || d > 1 || a < 0 || a > 2) return deliverError(main, completion, error(TWLErrorCode::InvalidInput));
    static const quint32 steps[] = {50, 100, 250};
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    // The camera's direction numbers start at 1. Direction 1 with amount 2 sends the parameters 2
    // and 250; direction 0 with amount 0 sends 1 and 50.
    device_->sendPTPCommand(mfDriveOperation, params({quint32(d + 1), steps[a]}),
                            [weak, completion](const auto& e, const std::optional<TWLPTPMessage>& response) {
                                auto self = weak.lock();
                                if (e) return complete(completion, e);
                                if (!self || !response || response->responseCode() != responseOK)
                                    return complete(completion, cameraError(response ? response->responseCode() : 0));
                                // An OK reply means the move was accepted. Completion waits for
                                // the poll, so a caller that chains moves does not send the next
                                // one while the lens is still travelling.
                                self->pollThenComplete({deviceBusy}, [completion](std::optional<quint16> code, std::optional<platform::Error> e) {
                                    complete(completion, e ? e : (code == responseOK ? std::nullopt : std::optional(cameraError(*code))));
                                });
                            });
}

// Moves the AF area to the point and then starts autofocus there, so the completion reports the
// focus result and not just the move. The point must be in the coordinates of the live view
// frame's aspect, since it is compared with that frame unscaled.
void TWLNikonCamera::touchAFAtPoint(const QPointF& point, TWLErrorCompletion completion) {
    const auto main = platform::DispatchQueue::main();
    if (!liveViewStreamActive()) return deliverError(main, completion, error(TWLErrorCode::RequiresLiveView));
    // The frame rectangle and the AF area are both needed for the limits below; until both are
    // known the call is refused.
    if (liveViewImageFrameInAspect_.isNull() || !touchAFArea_) return deliverError(main, completion, error(TWLErrorCode::NotAvailable));
    const QRectF f = liveViewImageFrameInAspect_;
    const double w = touchAFArea_->rect().width(), h = touchAFArea_->rect().height();
    // Fractions are dropped before clamping. The lower limits also lift negative coordinates
    // before the cast to quint32, where -5 would turn into 4294967291.
    qint64 x = qint64(point.x()), y = qint64(point.y());
    if (x < w * 0.5) x = qint64(w * 0.5);
    // The parameters are the centre of the area, so half its width must fit inside the edge. With
    // a right edge of 6000 and an area 400 wide, x = 5950 becomes 5800.
    if (x > f.right() - w * 0.5) x = qint64(f.right() - w * 0.5);
    if (y < h * 0.5) y = qint64(h * 0.5);
    if (y > f.bottom() - h * 0.5) y = qint64(f.bottom() - h * 0.5);
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    device_->sendPTPCommand(changeAFAreaOperation, params({quint32(x), quint32(y)}),
                            [weak, completion](const auto& e, const std::optional<TWLPTPMessage>& response) {
                                if (e) return complete(completion, e);
                                if (!response || response->responseCode() != responseOK)
                                    return complete(completion, cameraError(response ? response->responseCode() : 0));
                                if (auto self = weak.lock()) self->engageAutoFocus(completion);
                            });
}

// ---- Shutter

void TWLNikonCamera::invokeOneShotShutterExplicitlyEngagingAutoFocus(bool engageAF, TWLErrorCompletion completion) {
    // Takes one picture as a chain of steps: optional autofocus and a pause, shutter open, shutter
    // close, optional autofocus release. If focusing fails the chain stops and no picture is
    // taken. For an ordinary exposure engageShutter has already cleared the engaged flag, so the
    // close step finishes without a command; for bulb it ends the exposure.
    const auto main = platform::DispatchQueue::main();
    if (!stillsCurrent()) return deliverError(main, completion, error(TWLErrorCode::IncorrectCommandCategory));
    if (isRecordingVideo()) return deliverError(main, completion, error(TWLErrorCode::VideoRecordingInProgress));
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    // Binds a member function to a weak pointer, so a queued chain does not keep the camera object
    // alive. If the object is gone when a step comes up, the chain ends with NotConnected.
    auto step = [weak](void (TWLNikonCamera::*method)(TWLErrorCompletion)) -> Operation {
        return [weak, method](TWLErrorCompletion done) {
            if (auto self = weak.lock()) return ((*self).*method)(done);
            done(error(TWLErrorCode::NotConnected));
        };
    };
    QList<Operation> operations;
    if (engageAF) {
        operations.append(step(&TWLNikonCamera::engageAutoFocus));
        // The pause is a delayed callback on the main queue and does not block it, so other work
        // goes on between focusing and the release.
        operations.append([](TWLErrorCompletion done) {
            platform::DispatchQueue::main()->asyncAfter(oneShotAutoFocusPause, [done] { done(std::nullopt); });
        });
    }
    operations.append(step(&TWLNikonCamera::engageShutter));
    operations.append(step(&TWLNikonCamera::disengageShutter));
    if (engageAF) operations.append(step(&TWLNikonCamera::disengageAutoFocus));
    executeOperations(operations, completion);
}

// Opens the shutter and completes when the picture is taken or, for bulb, as soon as the shutter
// is held open. Two flags carry the state: shutterEngaged spans the whole exposure, while
// isEngagingShutter_ covers only the time until the camera's outcome is known. disengageShutter
// uses the second to decide whether it has to wait.
void TWLNikonCamera::engageShutter(TWLErrorCompletion completion) {
    const auto main = platform::DispatchQueue::main();
    if (!stillsCurrent()) return deliverError(main, completion, error(TWLErrorCode::IncorrectCommandCategory));
    if (isRecordingVideo()) return deliverError(main, completion, error(TWLErrorCode::VideoRecordingInProgress));
    // Already open or opening counts as success, and no second release is sent.
    if (shutterEngaged()) return deliverError(main, completion, std::nullopt);
    setShutterEngaged(true);
    // Must be set before the command goes out. A close that arrives before the outcome is then
    // parked, and does not send a terminate command in the middle of the release.
    isEngagingShutter_ = true;
    quint32 destination = 0;
    // The release command carries the destination explicitly, so the current property value is
    // passed along. Without a description of that property 0 is sent.
    if (const auto d = propertyDescription(captureDestinationProperty)) destination = quint32(d->currentNikonValue.toULongLong());
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    // Whatever ends the release also answers a close that waited for it.
    auto waitingClose = [weak](std::optional<platform::Error> e) {
        auto self = weak.lock();
        if (!self) return;
        // The exchange empties the slot before the call, so the waiting close is answered once
        // even if it calls back into the shutter methods.
        if (auto waiting = std::exchange(self->disengageAfterShutterEngageCallback_, nullptr)) waiting(e);
    };
    device_->sendPTPCommand(releaseOperation, params({0xFFFFFFFF, destination}),
                            [weak, completion, waitingClose](const auto& e, const std::optional<TWLPTPMessage>& response) {
        auto self = weak.lock();
        if (!self) return complete(completion, error(TWLErrorCode::NotConnected));
        // The release was refused, so both flags are undone to let a later attempt start from a
        // closed shutter.
        if (e || !response || response->responseCode() != responseOK) {
            self->setShutterEngaged(false);
            self->isEngagingShutter_ = false;
            complete(completion, e ? *e : cameraError(response ? response->responseCode() : 0));
            // A parked close gets success although the release failed: the shutter is not open,
            // which is what it asked for.
            return waitingClose(std::nullopt);
        }
        // bulbReleaseBusy is left out of the busy list on purpose of the branch below: polling has
        // to stop on it, because a bulb exposure would otherwise keep the poll going until
        // something closed the shutter.
        self->pollThenComplete({deviceBusy}, [weak, completion, waitingClose](std::optional<quint16> code, std::optional<platform::Error> e) {
            auto self = weak.lock();
            if (!self) return complete(completion, error(TWLErrorCode::NotConnected));
            self->isEngagingShutter_ = false;
            // shutterEngaged stays true here, since the exposure is still running and
            // disengageShutter needs the flag to send its command.
            if (!e && code == bulbReleaseBusy) {
                // Bulb: the shutter stays open until it is closed.
                complete(completion, std::nullopt);
                // isEngagingShutter_ is already false at this point, so the parked close now goes
                // through to the terminate command and is not parked again.
                if (auto waiting = std::exchange(self->disengageAfterShutterEngageCallback_, nullptr))
                    self->disengageShutter(waiting);
                return;
            }
            // Any other outcome ends the exposure, whether it is OK, an error or another camera
            // code, so a parked close has nothing left to send.
            self->setShutterEngaged(false);
            // Only a ready camera has taken the picture.
            complete(completion, e ? e : (code == responseOK ? std::nullopt : std::optional(cameraError(*code))));
            waitingClose(std::nullopt);
        });
    });
}

// Closes an open shutter. There are three cases: not engaged succeeds at once, still engaging
// parks the completion for engageShutter to pick up, and a running bulb exposure sends the
// terminate command.
void TWLNikonCamera::disengageShutter(TWLErrorCompletion completion) {
    const auto main = platform::DispatchQueue::main();
    if (!stillsCurrent()) return deliverError(main, completion, error(TWLErrorCode::IncorrectCommandCategory));
    if (isRecordingVideo()) return deliverError(main, completion, error(TWLErrorCode::VideoRecordingInProgress));
    if (!shutterEngaged()) return deliverError(main, completion, std::nullopt);
    // One slot holds the waiting close, so with two closes during the same release the newer one
    // takes the place and the older one is told CancelledByUser.
    if (isEngagingShutter_) {
        // A close replaced by a later one hears that it was.
        if (auto replaced = std::exchange(disengageAfterShutterEngageCallback_, completion))
            deliverError(main, replaced, error(TWLErrorCode::CancelledByUser));
        return;
    }
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    device_->sendPTPCommand(terminateCaptureOperation, params({0, 0}), [weak, completion](const auto& e, const std::optional<TWLPTPMessage>& response) {
        auto self = weak.lock();
        // A failed or refused terminate leaves shutterEngaged set, so the close can be tried
        // again.
        if (e) return complete(completion, e);
        if (!self || !response || response->responseCode() != responseOK)
            return complete(completion, cameraError(response ? response->responseCode() : 0));
        // After the terminate command the camera may still report the bulb state for a while, so
        // here that code means keep waiting. This is the reverse of the poll in engageShutter.
        self->pollThenComplete({deviceBusy, bulbReleaseBusy}, [weak, completion](std::optional<quint16> code, std::optional<platform::Error> e) {
            if (auto self = weak.lock()) self->setShutterEngaged(false);
            // Closed only when the camera is ready again.
            complete(completion, e ? e : (code == responseOK ? std::nullopt : std::optional(cameraError(*code))));
        });
    });
}

// ---- Video

std::optional<platform::Error> TWLNikonCamera::movieProhibitionError(quint64 flags) {
    // Bit 0x4000 does not prevent recording here and is removed first: 0x4000 alone becomes 0 and
    // allows it.
    flags &= ~quint64(0x4000);
    if (flags == 0) return std::nullopt;
    // Several bits can be set together, and the order of the tests picks the one reported. Flags
    // 0x1008 hit the 0x8 test first and give StorageFull, not the zoom message. Bits with no test
    // of their own fall through to a plain NotAvailable, so an unlisted reason still blocks
    // recording.
    if (flags & 0x7) return error(TWLErrorCode::StorageError);
    if (flags & 0x8) return error(TWLErrorCode::StorageFull);
    if (flags & 0x380) return error(TWLErrorCode::NotAvailable, "Card writing buffer not empty");
    if (flags & 0x400) return error(TWLErrorCode::VideoRecordingInProgress);
    if (flags & 0x800) return error(TWLErrorCode::WriteProtected);
    if (flags & 0x1000) return error(TWLErrorCode::NotAvailable, "Live view zoomed");
    if (flags & 0x2000) return error(TWLErrorCode::IncorrectCommandCategory);
    if (flags & 0x8000) return error(TWLErrorCode::NotAvailable, "Missing external recorder for log output");
    if (flags & 0x10000) return error(TWLErrorCode::NotAvailable, "Waiting for external recorder");
    return error(TWLErrorCode::NotAvailable);
}

void TWLNikonCamera::setApplicationModeEnabled(bool enabled, TWLErrorCompletion handler, const platform::DispatchQueuePtr& queue) {
    const auto info = device_->deviceInfo();
    // The property is preferred over the operation when the camera lists both. With no device
    // info, or with neither listed, the handler gets NotAvailable.
    if (info && info->supportsProperty(applicationModeProperty))
        return setNikonValue(QVariant::fromValue<qulonglong>(enabled ? 1 : 0), applicationModeProperty, handler, queue);
    if (info && info->supportsOperation(applicationModeOperation)) {
        device_->sendPTPCommand(applicationModeOperation, params({enabled ? 1u : 0u}),
                                [handler](const auto& e, const auto&) { complete(handler, e); });
        return;
    }
    if (handler) queue->async([handler] { handler(error(TWLErrorCode::NotAvailable)); });
}

// Leaves application mode, retrying every 0.1 seconds until it succeeds or the allowance is used
// up. A running live view counts as success and leaves the mode untouched. The allowance shrinks
// by 0.1 per attempt and ignores the time the commands take, so the real wait can be longer. When
// it runs out the caller gets Timeout, not the last camera error.
void TWLNikonCamera::disableApplicationModeIfNeededWithTimeout(double seconds, TWLErrorCompletion then,
                                                               const platform::DispatchQueuePtr& queue) {
    if (liveViewStreamActive()) return queue->async([then] { complete(then, std::nullopt); });
    // The small tolerance absorbs rounding. Starting at 0.5, five subtractions of 0.1 leave about
    // 2.8e-17 and not 0; a test against 0 would allow a sixth attempt.
    if (seconds <= 1e-9) return queue->async([then] { complete(then, error(TWLErrorCode::Timeout)); });
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    setApplicationModeEnabled(false, [weak, seconds, then, queue](const std::optional<platform::Error>& e) {
        if (!e) return complete(then, std::nullopt);
        queue->asyncAfter(0.1, [weak, seconds, then, queue] {
            if (auto self = weak.lock()) self->disableApplicationModeIfNeededWithTimeout(seconds - 0.1, then, queue);
        });
    }, queue);
}

// Enters application mode first and sends the start command from its callback. If the start then
// fails, the mode is switched off again unless live view is running.
void TWLNikonCamera::startVideoRecording(TWLErrorCompletion completion) {
    const auto main = platform::DispatchQueue::main();
    if (!(rawValue(currentCommandCategories()) & 4)) return deliverError(main, completion, error(TWLErrorCode::IncorrectCommandCategory));
    if (isRecordingVideo()) return deliverError(main, completion, error(TWLErrorCode::VideoRecordingInProgress));
    if (!cameraSupportsVideoRecording()) return deliverError(main, completion, error(TWLErrorCode::NotAvailable));
    // A camera without this property, or with no value read yet, is not held back here; its own
    // reply to the start command then decides.
    if (const auto d = propertyDescription(movieProhibitionProperty); d && d->currentNikonValue.isValid())
        if (auto prohibited = movieProhibitionError(d->currentNikonValue.toULongLong())) return deliverError(main, completion, prohibited);
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    setApplicationModeEnabled(true, [weak, completion](const std::optional<platform::Error>& e) {
        auto self = weak.lock();
        if (e || !self) return complete(completion, e ? e : error(TWLErrorCode::NotConnected));
        self->device_->sendPTPCommand(startMovieOperation, std::nullopt, [weak, completion](const auto& e, const std::optional<TWLPTPMessage>& response) {
            auto self = weak.lock();
            if (!self) return complete(completion, error(TWLErrorCode::NotConnected));
            if (!e && response && response->responseCode() == responseOK) {
                // During live view the recording state is left to
                // updateVideoStateFromLiveViewFrame. Without it there are no frames to report the
                // start, so the state is set here.
                if (!self->liveViewStreamActive()) self->handleVideoRecordingStartedEvent();
                return complete(completion, std::nullopt);
            }
            // The not-in-live-view code gets its own error so that callers can tell that starting
            // live view may help.
            const platform::Error failure = e ? *e
                                          : !response ? error(TWLErrorCode::GenericProtocolFailure)
                                          : response->responseCode() == notLiveView ? error(TWLErrorCode::RequiresLiveView)
                                                                                     : cameraError(response->responseCode());
            if (self->liveViewStreamActive()) return complete(completion, failure);
            // The result of switching the mode off is ignored: the caller needs to hear why
            // recording failed to start.
            self->setApplicationModeEnabled(false, [completion, failure](const auto&) { complete(completion, failure); },
                                            platform::DispatchQueue::main());
        });
    }, main);
}

// Sends the end command without checking isRecordingVideo, so the camera's reply decides. Once it
// accepts, application mode is switched off where needed before the completion runs.
void TWLNikonCamera::endVideoRecording(TWLErrorCompletion completion) {
    const auto main = platform::DispatchQueue::main();
    if (!(rawValue(currentCommandCategories()) & 4)) return deliverError(main, completion, error(TWLErrorCode::IncorrectCommandCategory));
    if (!cameraSupportsVideoRecording()) return deliverError(main, completion, error(TWLErrorCode::NotAvailable));
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    device_->sendPTPCommand(endMovieOperation, std::nullopt, [weak, completion](const auto& e, const std::optional<TWLPTPMessage>& response) {
        if (e) return complete(completion, e);
        if (!response) return complete(completion, error(TWLErrorCode::GenericProtocolFailure));
        if (response->responseCode() != responseOK) return complete(completion, cameraError(response->responseCode()));
        auto self = weak.lock();
        if (!self) return complete(completion, error(TWLErrorCode::NotConnected));
        self->disableApplicationModeIfNeededWithTimeout(applicationModeOffTimeout, [weak, completion](const std::optional<platform::Error>& e) {
            // The camera has already accepted the end of the recording, so the state is cleared
            // even when leaving application mode failed. That failure still reaches the
            // completion.
            if (auto self = weak.lock(); self && !self->liveViewStreamActive()) self->handleVideoRecordingEndedEvent();
            complete(completion, e);
        }, platform::DispatchQueue::main());
    });
}

// Gives observers a timer value of type None as a placeholder, because no remaining time is known
// here. An existing value is kept.
void TWLNikonCamera::handleVideoRecordingStartedEvent() {
    setIsRecordingVideo(true);
    if (!currentVideoTimerValue_) setCurrentVideoTimerValue(std::make_shared<TWLBasicVideoTimerValue>(TWLVideoTimerType::None, 0));
}

// Setting the timer to null only when one exists avoids a change notification with nothing
// changed.
void TWLNikonCamera::handleVideoRecordingEndedEvent() {
    setIsRecordingVideo(false);
    if (currentVideoTimerValue_) setCurrentVideoTimerValue(nullptr);
}

// Brings the recording flag and the timer in line with one frame. It may be called for each frame,
// so setters, and with them the notifications, run only on a real change.
void TWLNikonCamera::updateVideoStateFromLiveViewFrame(bool recording, double secondsLeft) {
    if (isRecordingVideo() != recording) setIsRecordingVideo(recording);
    if (!recording) {
        if (currentVideoTimerValue_) setCurrentVideoTimerValue(nullptr);
        return;
    }
    const double current = currentVideoTimerValue_ ? currentVideoTimerValue_->value() : 0;
    // A missing timer counts as 0. With 59 stored, another 59 changes nothing, while 58 replaces
    // the value with a new countdown object.
    if (std::fabs(current - secondsLeft) > 0.01)
        setCurrentVideoTimerValue(std::make_shared<TWLBasicVideoTimerValue>(TWLVideoTimerType::CountingDown, secondsLeft));
}

// ---- Diagnostics

QByteArray TWLNikonCamera::generateDiagnosticsReport() {
    // Builds a plain-text UTF-8 report. Without device info the labels remain and their values are
    // empty, so a report can still be made before the device details are known.
    const auto info = device_->deviceInfo();
    const QString shortVersion = QString::number(TarnwellCoreVersionNumber, 'f', 1);
    QStringList lines;
    lines << QStringLiteral("Camera: %1 %2").arg(info ? info->manufacturer() : QString(), info ? info->model() : QString())
          << QStringLiteral("Camera Version: ") + (info ? info->version() : QString())
          << QStringLiteral("Camera UID: ") + (info ? info->serialNumber() : QString())
          << QStringLiteral("Core Build Number: 1") << QStringLiteral("Core Short Version: ") + shortVersion
          << QStringLiteral("Core Verbose Version: TarnwellCore-") + shortVersion
          << QStringLiteral("Date Generated: ") + platform::Clock::shared().currentDate().toString(Qt::ISODate)
          << QString() << QStringLiteral("--") << QString() << QStringLiteral("Supported Operation Codes") << QString();
    QStringList operations;
    // Codes are written in lowercase hexadecimal without padding, for example 0x90c1.
    if (info)
        for (quint16 code : info->supportedOperations()) operations << QStringLiteral("0x%1").arg(code, 0, 16);
    lines << operations.join(QStringLiteral(", ")) << QString() << QStringLiteral("--") << QString()
          << QStringLiteral("Properties") << QString();
    // A null description gives an empty line and is not dereferenced.
    for (const auto& d : propertyDescriptionStore_) lines << (d ? d->succinctDescription() : QString());
    return lines.join(QLatin1Char('\n')).toUtf8();
}

}  // namespace TarnwellCore
