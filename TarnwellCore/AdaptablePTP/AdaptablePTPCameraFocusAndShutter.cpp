// Autofocus, shutter, the one-shot shutter, touch autofocus and focus drive.
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"

#include "TarnwellCore/AdaptablePTP/AdaptablePTPLiveViewStreamer.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "platform/foundation/AssertOn.h"

namespace TarnwellCore {

namespace {

using CC = TWLCameraAvailableCommandCategory;

// Runs autofocus, shutter, touch autofocus and focus drive by sending adapter-built commands and
// tracking what is held down. A call checks the command category first, then state and support,
// and sends nothing if a check fails. The engaged flags link the methods: they make repeated
// engage or release calls succeed without a command, and they tell the one-shot shutter what to
// release after a failure. Longer operations are chains of steps that hold the camera weakly and
// report NotConnected if it has gone.
platform::Error errorWithCode(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

// Preconditions, and a request with nothing to do, are answered before the
// call returns, on the caller's thread; nothing is sent.
void failNow(const TWLErrorCompletion& completion, TWLErrorCode code) {
    if (completion) completion(errorWithCode(code));
}

void succeedNow(const TWLErrorCompletion& completion) {
    if (completion) completion(std::nullopt);
}

// The adapter may hand back messages of another type; the methods below refuse those with
// InvalidInput instead of sending them.
bool isCommand(const PTPMessageAdapter& message) { return message.message.type == PTP::MessageType::command; }

}  // namespace

// Either category is enough here, so autofocus and focus drive also work while set up for video.
// The shutter methods are stricter and require stills shooting.
bool AdaptablePTPCamera::canShootOrRecord() const {
    return containsAny(currentCommandCategories(), CC::StillsShooting | CC::VideoRecording);
}

void AdaptablePTPCamera::engageAutoFocus(TWLErrorCompletion completion) {
    platform::assertOnMain();
    if (!canShootOrRecord()) return failNow(completion, TWLErrorCode::IncorrectCommandCategory);
    // Already engaged counts as success, so callers can ask again without a second command going
    // out.
    if (autoFocusEngaged()) return succeedNow(completion);
    const auto message = ptpAdapter_->engageAutoFocusMessage();
    if (!supportsFunctionality(TWLCameraSupportedFunctionality::AutoFocusControl) || !message)
        return failNow(completion, TWLErrorCode::NotAvailable);
    // Set before the answer arrives, so a second call made meanwhile returns success at once and
    // sends nothing. The failure paths below have to take it back.
    setAutoFocusEngaged(true);
    if (!isCommand(*message)) {
        setAutoFocusEngaged(false);
        return failNow(completion, TWLErrorCode::InvalidInput);
    }
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    send<std::monostate>(*message, [weak, completion](const std::optional<platform::Error>& error, auto) {
        // The flag ends up matching the answer: an error clears it, which lets a later call try
        // again.
        if (auto self = weak.lock()) self->setAutoFocusEngaged(!error);
        if (completion) completion(error);
    });
}

void AdaptablePTPCamera::disengageAutoFocus(TWLErrorCompletion completion) {
    platform::assertOnMain();
    if (!canShootOrRecord()) return failNow(completion, TWLErrorCode::IncorrectCommandCategory);
    if (!autoFocusEngaged()) return succeedNow(completion);
    const auto message = ptpAdapter_->disengageAutoFocusMessage();
    if (!supportsFunctionality(TWLCameraSupportedFunctionality::AutoFocusControl) || !message)
        return failNow(completion, TWLErrorCode::NotAvailable);
    if (!isCommand(*message)) {
        setAutoFocusEngaged(false);
        return failNow(completion, TWLErrorCode::InvalidInput);
    }
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    send<std::monostate>(*message, [weak, completion](const std::optional<platform::Error>& error, auto) {
        // Cleared even when the command failed, so a later engage sends a new command instead of
        // being taken as already done. The error still reaches the caller.
        if (auto self = weak.lock()) self->setAutoFocusEngaged(false);
        if (completion) completion(error);
    });
}

void AdaptablePTPCamera::engageShutter(TWLErrorCompletion completion) {
    platform::assertOnMain();
    if (!containsAll(currentCommandCategories(), CC::StillsShooting))
        return failNow(completion, TWLErrorCode::IncorrectCommandCategory);
    // Recording is checked before the engaged flag, so during a recording the call fails even if
    // the shutter is already marked as engaged.
    if (isRecordingVideo()) return failNow(completion, TWLErrorCode::VideoRecordingInProgress);
    if (shutterEngaged()) return succeedNow(completion);
    const auto message = ptpAdapter_->engageShutterMessage();
    if (!message) return failNow(completion, TWLErrorCode::NotAvailable);
    // Marked early for the same reason as in autofocus: a call made before the answer must not
    // press the shutter twice.
    setShutterEngaged(true);
    if (!isCommand(*message)) {
        setShutterEngaged(false);
        return failNow(completion, TWLErrorCode::InvalidInput);
    }
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    send<std::monostate>(*message, [weak, completion](const std::optional<platform::Error>& error, auto) {
        auto self = weak.lock();
        // A camera released meanwhile still answers its caller.
        if (!self) return completion ? completion(errorWithCode(TWLErrorCode::NotConnected)) : void();
        self->setShutterEngaged(!error);
        // Live view is stopped only after a successful press and only where the adapter says it
        // cannot run alongside one. A failed press leaves it alone.
        if (!error && !self->ptpAdapter_->liveViewSurvivesShutterEngagement() && self->liveViewController_)
            self->liveViewController_->stop();
        // The answer is held back for the adapter's settle interval, on failure as well. The flag
        // is already final by then, and in the one-shot sequence this delay separates the press
        // from the release.
        platform::DispatchQueue::main()->asyncAfter(self->ptpAdapter_->shutterSettleInterval(), [completion, error] {
            if (completion) completion(error);
        });
    });
}

void AdaptablePTPCamera::restartLiveViewAfterShutter() {
    // Uses the same adapter condition as the stop in engageShutter; the two must stay in step, or
    // live view would be stopped and not started again.
    if (!ptpAdapter_->liveViewSurvivesShutterEngagement() && liveViewController_) liveViewController_->start();
}

void AdaptablePTPCamera::disengageShutter(TWLErrorCompletion completion) {
    platform::assertOnMain();
    if (!containsAll(currentCommandCategories(), CC::StillsShooting))
        return failNow(completion, TWLErrorCode::IncorrectCommandCategory);
    if (isRecordingVideo()) return failNow(completion, TWLErrorCode::VideoRecordingInProgress);
    if (!shutterEngaged()) return succeedNow(completion);
    const auto message = ptpAdapter_->disengageShutterMessage();
    if (!message) {
        restartLiveViewAfterShutter();
        return failNow(completion, TWLErrorCode::NotAvailable);
    }
    if (!isCommand(*message)) {
        // The flag is cleared although nothing was sent, and live view is brought back before the
        // caller is told.
        setShutterEngaged(false);
        restartLiveViewAfterShutter();
        return failNow(completion, TWLErrorCode::InvalidInput);
    }
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    send<std::monostate>(*message, [weak, completion](const std::optional<platform::Error>& error, auto) {
        auto self = weak.lock();
        if (!self) return completion ? completion(errorWithCode(TWLErrorCode::NotConnected)) : void();
        // The shutter counts as released whatever the answer was, so the next shot is able to
        // press it again. Live view is restarted before the caller hears the result.
        self->setShutterEngaged(false);
        self->restartLiveViewAfterShutter();
        if (completion) completion(error);
    });
}

// Builds a step but does not run it; the camera is looked up when the step starts. The wait
// follows a successful engage, including one that found autofocus already engaged, while an error
// is passed on without waiting.
SequentialStep AdaptablePTPCamera::autoFocusStepWithSettleWait() {
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    return [weak](TWLErrorCompletion next) {
        auto self = weak.lock();
        if (!self) return next(errorWithCode(TWLErrorCode::NotConnected));
        self->engageAutoFocus([next](const std::optional<platform::Error>& error) {
            if (error) return next(error);
            platform::DispatchQueue::main()->asyncAfter(autoFocusSettleInterval, [next] { next(std::nullopt); });
        });
    };
}

// Presses and releases in nested order: autofocus on, shutter down, shutter up, autofocus off.
// Without the autofocus argument, its two places are filled by steps that succeed at once, so the
// list has the same four places either way.
void AdaptablePTPCamera::invokeOneShotShutterExplicitlyEngagingAutoFocus(bool engageAutoFocus,
                                                                         TWLErrorCompletion completion) {
    platform::assertOnMain();
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    // Wraps a member function as a step. It captures the weak pointer rather than the camera, so a
    // waiting sequence does not keep the camera alive.
    auto call = [weak](void (AdaptablePTPCamera::*operation)(TWLErrorCompletion)) -> SequentialStep {
        return [weak, operation](TWLErrorCompletion next) {
            auto self = weak.lock();
            if (!self) return next(errorWithCode(TWLErrorCode::NotConnected));
            ((*self).*operation)(std::move(next));
        };
    };
    const SequentialStep nothing = [](TWLErrorCompletion next) { next(std::nullopt); };
    QList<SequentialStep> steps{engageAutoFocus ? autoFocusStepWithSettleWait() : nothing,
                                call(&AdaptablePTPCamera::engageShutter), call(&AdaptablePTPCamera::disengageShutter),
                                engageAutoFocus ? call(&AdaptablePTPCamera::disengageAutoFocus) : nothing};
    runSequentially(steps, platform::DispatchQueue::main(), [weak, completion](const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        if (error && self) {
            // Release what the failed shot left pressed; the shot's own error is reported.
            QList<SequentialStep> release;
            // The flags show what is still held. If engageShutter fails after autofocus succeeded,
            // the shutter flag is already cleared and just the autofocus release is queued. If
            // disengageShutter fails one of its early checks, the shutter flag is still set and
            // its release is tried again.
            if (self->shutterEngaged()) release << [weak](TWLErrorCompletion next) {
                // The release error is dropped so that a failure here cannot keep the autofocus
                // release from running.
                if (auto s = weak.lock()) s->disengageShutter([next](const auto&) { next(std::nullopt); });
                else next(std::nullopt);
            };
            if (self->autoFocusEngaged()) release << [weak](TWLErrorCompletion next) {
                if (auto s = weak.lock()) s->disengageAutoFocus([next](const auto&) { next(std::nullopt); });
                else next(std::nullopt);
            };
            if (!release.isEmpty()) {
                runSequentially(release, platform::DispatchQueue::main(), [completion, error](const auto&) {
                    if (completion) completion(error);
                });
                // The release sequence now owns the answer; falling through would call the
                // completion twice.
                return;
            }
        }
        if (completion) completion(error);
    });
}

bool AdaptablePTPCamera::supportsTouchAF() const {
    const auto info = ptpDevice_->deviceInfo();
    // Without device info the answer is no, and touchAFAtPoint then fails with NotAvailable.
    return info && ptpAdapter_->supportsTouchAF(propertyDescriptors_, *info);
}

void AdaptablePTPCamera::touchAFAtPoint(const QPointF& point, TWLErrorCompletion completion) {
    platform::assertOnMain();
    if (!canShootOrRecord()) return failNow(completion, TWLErrorCode::IncorrectCommandCategory);
    // Live view is checked before touch support, so a camera lacking both is reported as
    // RequiresLiveView.
    if (!liveViewStreamActive()) return failNow(completion, TWLErrorCode::RequiresLiveView);
    const auto message =
        supportsTouchAF() ? ptpAdapter_->touchAFMessage(propertyDescriptors_, point.x(), point.y()) : std::nullopt;
    if (!message) return failNow(completion, TWLErrorCode::NotAvailable);
    if (!isCommand(*message)) return failNow(completion, TWLErrorCode::InvalidInput);
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    send<std::monostate>(*message, [weak, completion](const std::optional<platform::Error>& error, auto) {
        auto self = weak.lock();
        // The command's own error takes precedence; NotConnected is used when the command
        // succeeded but the camera has been released.
        if (error || !self) {
            if (completion) completion(error ? error : errorWithCode(TWLErrorCode::NotConnected));
            return;
        }
        // Once the point is accepted, autofocus is engaged, given time to settle and then
        // released. If it was already engaged, no new engage command is sent, but the release at
        // the end still lets it go.
        QList<SequentialStep> steps{self->autoFocusStepWithSettleWait(), [weak](TWLErrorCompletion next) {
                                        auto self = weak.lock();
                                        if (!self) return next(errorWithCode(TWLErrorCode::NotConnected));
                                        self->disengageAutoFocus(std::move(next));
                                    }};
        runSequentially(steps, platform::DispatchQueue::main(), completion);
    });
}

void AdaptablePTPCamera::driveFocusByAmount(TWLFocusDriveAmount amount, TWLFocusDriveDirection direction,
                                            TWLErrorCompletion completion) {
    platform::assertOnMain();
    if (!canShootOrRecord()) return failNow(completion, TWLErrorCode::IncorrectCommandCategory);
    const auto message = ptpAdapter_->focusDriveMessage(direction, amount);
    if (!supportsFunctionality(TWLCameraSupportedFunctionality::DriveFocus) || !message)
        return failNow(completion, TWLErrorCode::NotAvailable);
    if (!isCommand(*message)) return failNow(completion, TWLErrorCode::InvalidInput);
    // Focus drive keeps no engaged flag, so the callback needs no camera pointer, and repeated
    // calls each send a command.
    send<std::monostate>(*message, [completion](const std::optional<platform::Error>& error, auto) {
        if (completion) completion(error);
    });
}

// Answers NotAvailable before returning, whatever point is given, and leaves the camera's state
// untouched.
void AdaptablePTPCamera::setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>&, TWLErrorCompletion completion) {
    failNow(completion, TWLErrorCode::NotAvailable);
}

}  // namespace TarnwellCore
