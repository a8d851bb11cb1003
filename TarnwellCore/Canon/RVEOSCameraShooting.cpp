// The EOS camera's focus and shutter: lens drive, AF point, touch AF, half
// and full presses with the flags that pair each press with its release,
// and the one-shot shutter built on the step runner.

#include "TarnwellCore/Canon/RVEOSCamera.h"

#include "TarnwellCore/Canon/LiveView/RVEOSFocusInfo.h"
#include "TarnwellCore/Canon/RVEOSCameraDeviceIdentification.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"

namespace TarnwellCore {

namespace {
using Category = TWLCameraAvailableCommandCategory;
using ID = RVEOSCameraDeviceIdentification;
platform::Error libraryError(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::Error canonError(quint32 code) { return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Canon); }
// Categories combine by OR on their raw values, and category() turns the mask back into the enum,
// so that one check can name stills and video together.
uint64_t bits(Category c) { return rawValue(c); }
Category category(uint64_t raw) { return static_cast<Category>(raw); }
constexpr quint64 autoFocusPointsFunctionality = 0x1, focusDriveFunctionality = 0x1000;

// Packs the values in the order given as 32-bit words, so params({3, 0}) carries two parameters, 3
// first. The order is what gives each value its place in the command.
QByteArray params(std::initializer_list<quint32> values) {
    DataWriter w;
    for (quint32 v : values) w.writeU32(v);
    return w.take();
}

// An empty completion is skipped, so every path in this file can finish through here without
// testing the callback first.
void complete(const TWLErrorCompletion& c, const std::optional<platform::Error>& e) {
    if (c) c(e);
}
}  // namespace

// Runs the steps one after another: each gets a continuation that holds the steps still to come
// and calls back into here. A step must therefore call its continuation exactly once; if it never
// does, `then` never runs. An empty list counts as success.
void RVEOSCamera::executeSteps(QList<Step> steps, TWLErrorCompletion then) {
    if (steps.isEmpty()) return complete(then, std::nullopt);
    Step first = steps.takeFirst();
    first([steps, then](const std::optional<platform::Error>& e) {
        // The first error goes straight to `then` and the remaining steps are dropped, so a step
        // can rely on the ones before it having reported no error.
        if (e) return complete(then, e);
        executeSteps(steps, then);
    });
}

namespace {
// Sends a command; the callback gets the transport error, or (when `checkResponse`)
// the Canon error of a response other than OK.
void send(const std::shared_ptr<RVCanonPTPDevice>& device, quint16 code, std::optional<QByteArray> parameters,
          bool checkResponse, TWLErrorCompletion callback) {
    if (!device) return complete(callback, libraryError(TWLErrorCode::NotConnected));
    // The reply is handled on the main queue, so the press flags changed in the callbacks of this
    // file are changed there.
    device->sendPTPCommand(code, parameters, platform::DispatchQueue::main(),
                           [checkResponse, callback](const std::optional<platform::Error>& e,
                                                     const std::optional<TWLPTPMessage>& response) {
        if (e) return complete(callback, e);
        // A missing response fails the command like a refusal, with 0x2002 standing in for the
        // code. When `checkResponse` is false neither case is looked at, and the callback only
        // hears of transport errors.
        if (checkResponse && (!response || response->responseCode() != 0x2001))
            return complete(callback, canonError(response ? response->responseCode() : 0x2002));
        complete(callback, std::nullopt);
    });
}
}  // namespace

void RVEOSCamera::driveFocusByAmount(TWLFocusDriveAmount amount, TWLFocusDriveDirection direction,
                                     TWLErrorCompletion callback) {
    if (!currentCommandCategoriesContainsCategory(category(bits(Category::StillsShooting) | bits(Category::VideoRecording))))
        return complete(callback, libraryError(TWLErrorCode::IncorrectCommandCategory));
    bool ok = false;
    // Zero blocks the drive only when the property really converts to a number. An absent or
    // unreadable value leaves `ok` false and lets the call go on.
    const qlonglong focusMode = valueForProperty(TWLPropertyIdentifier(7)).toLongLong(&ok);
    if (!supportsFunctionality(static_cast<TWLCameraSupportedFunctionality>(focusDriveFunctionality)) || (ok && focusMode == 0))
        return complete(callback, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable,
                                                                  QStringLiteral("Camera in MF mode or not supported by camera")));
    if (!liveViewStreamActive()) return complete(callback, libraryError(TWLErrorCode::RequiresLiveView));
    const int64_t a = int64_t(amount);
    // Keeps amounts to 0, 1 and 2, so that a + 1 below stays within 1 to 3 and cannot run into the
    // direction bit.
    if (a < 0 || a > 2) return complete(callback, libraryError(TWLErrorCode::InvalidInput));
    // The low bits hold the amount counted from one and 0x8000 holds the direction. Amount 1 with
    // a direction of zero gives 0x0002; with any other direction it gives 0x8002.
    const quint32 step = quint32(a + 1) | (int64_t(direction) != 0 ? 0x8000 : 0);
    send(ptpDevice_, 0x9155, params({step}), true, callback);
}

void RVEOSCamera::setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>& point, TWLErrorCompletion callback) {
    if (!currentCommandCategoriesContainsCategory(category(bits(Category::StillsShooting) | bits(Category::VideoRecording))))
        return complete(callback, libraryError(TWLErrorCode::IncorrectCommandCategory));
    if (!supportsFunctionality(static_cast<TWLCameraSupportedFunctionality>(autoFocusPointsFunctionality)))
        return complete(callback, canonError(0x2005));
    bool ok = false;
    // A failed conversion also returns 0, so `ok` has to be tested as well; without it a camera
    // that reports no focus mode would be refused here.
    if (valueForProperty(TWLPropertyIdentifier(7)).toLongLong(&ok) == 0 && ok) return complete(callback, canonError(0xA005));
    // The stored focus info builds the whole property value with `point` as the active one. No
    // focus info, a null point or an empty result all end in the same Canon error, before anything
    // is sent.
    const auto payload = focusInfo_ && point ? focusInfo_->payloadForInfoWithActivePoint(*point) : std::nullopt;
    if (!payload || payload->isEmpty()) return complete(callback, canonError(0x201D));
    if (!ptpDevice_) return complete(callback, libraryError(TWLErrorCode::NotConnected));
    // The property write reports the transport error and the response code separately, so both are
    // folded into one result here: the transport error wins, and a code other than 0x2001 becomes
    // a Canon error.
    ptpDevice_->setEOSProperty(
        focusInfoCode, *payload,
        [callback](const std::optional<platform::Error>& e, quint16 response) {
            if (e) return complete(callback, e);
            complete(callback, response == 0x2001 ? std::nullopt : std::optional(canonError(response)));
        },
        platform::DispatchQueue::main());
}

// Works as a chain in which each link starts from the reply to the one before: place the zoom
// rectangle, engage autofocus, hold it, release it. The callback gets the first error or, at the
// end, the result of the release.
void RVEOSCamera::touchAFAtPoint(const QPointF& point, TWLErrorCompletion callback) {
    if (!currentCommandCategoriesContainsCategory(category(bits(Category::StillsShooting) | bits(Category::VideoRecording))))
        return complete(callback, libraryError(TWLErrorCode::IncorrectCommandCategory));
    if (!liveViewStreamActive()) return complete(callback, libraryError(TWLErrorCode::RequiresLiveView));
    const QRectF zoom = liveViewZoomPreviewRect();
    // An all-zero rectangle gives no size to centre on the point, so the touch is refused before
    // any position is worked out.
    if (zoom == QRectF(0, 0, 0, 0)) return complete(callback, canonError(0xA102));
    const QSizeF aspect = liveViewAspect();
    // `point` is the wanted centre, while the command takes the top left corner, so half the
    // rectangle is taken off and the result is kept inside the live view area. With a width of
    // 6000 and a rectangle of 1000, a touch at 200 gives -300 and so 0; a touch at 5800 gives
    // 5300, which would end at 6300, and so becomes 5000.
    double x = std::max(0.0, point.x() - 0.5 * zoom.width()), y = std::max(0.0, point.y() - 0.5 * zoom.height());
    if (aspect.width() < zoom.width() + x) x = aspect.width() - zoom.width();
    if (aspect.height() < zoom.height() + y) y = aspect.height() - zoom.height();
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    // The response is checked here, so a refused position ends the touch before autofocus starts.
    // The coordinates lose their fractions on the way to 32-bit words.
    send(ptpDevice_, 0x9159, params({quint32(qint64(x)), quint32(qint64(y))}), true,
         [weak, callback](const std::optional<platform::Error>& e) {
             auto self = weak.lock();
             if (e || !self) return complete(callback, e);
             self->engageAutoFocus([weak, callback](const std::optional<platform::Error>& afError) {
                 if (afError) return complete(callback, afError);
                 // Autofocus stays engaged for touchAutoFocusHold before the release. The camera
                 // is held weakly through the wait, so it may go away meanwhile, and the callback
                 // then gets NotConnected.
                 platform::DispatchQueue::main()->asyncAfter(touchAutoFocusHold, [weak, callback] {
                     auto s = weak.lock();
                     if (!s) return complete(callback, libraryError(TWLErrorCode::NotConnected));
                     s->disengageAutoFocus(callback);
                 });
             });
         });
}

void RVEOSCamera::engageAutoFocus(TWLErrorCompletion callback) {
    if (!currentCommandCategoriesContainsCategory(category(bits(Category::StillsShooting) | bits(Category::VideoRecording))))
        return complete(callback, libraryError(TWLErrorCode::IncorrectCommandCategory));
    if (!liveViewStreamActive() && remoteControlWithoutLiveViewRequiresFallbackCommands_)
        return complete(callback, libraryError(TWLErrorCode::RequiresLiveView));
    // Repeated calls succeed without a second command, so one disengageAutoFocus() undoes any
    // number of engages.
    if (autoFocusEngaged()) return complete(callback, std::nullopt);
    // The flag is set before the command goes out, so a second call made while the reply is
    // pending stops at the check above. A transport error takes it back.
    setAutoFocusEngaged(true);
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    send(ptpDevice_, 0x9154, std::nullopt, false, [weak, callback](const std::optional<platform::Error>& e) {
        if (auto self = weak.lock(); self && e) self->setAutoFocusEngaged(false);
        complete(callback, e);
    });
}

void RVEOSCamera::disengageAutoFocus(TWLErrorCompletion callback) {
    if (!currentCommandCategoriesContainsCategory(category(bits(Category::StillsShooting) | bits(Category::VideoRecording))))
        return complete(callback, libraryError(TWLErrorCode::IncorrectCommandCategory));
    if (!liveViewStreamActive() && remoteControlWithoutLiveViewRequiresFallbackCommands_)
        return complete(callback, libraryError(TWLErrorCode::RequiresLiveView));
    // Either flag is reason enough to go on: a full press sent by engageShutter() may have
    // included a half press that still has to be released.
    if (!autoFocusEngaged() && !shutterIncludedHalfPress_) return complete(callback, std::nullopt);
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    auto device = ptpDevice_;
    QList<Step> steps;
    steps.append([device](TWLErrorCompletion next) { send(device, 0x9160, std::nullopt, false, next); });
    steps.append([weak](TWLErrorCompletion next) {
        auto self = weak.lock();
        // The flag is read when the step runs and not when the list is built, because
        // disengageShutter() may have cleared it while the first command was under way.
        if (!self || !self->shutterIncludedHalfPress_) return next(std::nullopt);
        self->releaseHalfPress([weak, next](const std::optional<platform::Error>& e) {
            // Cleared whatever the result, so the same half press is not released a second time.
            if (auto s = weak.lock()) s->shutterIncludedHalfPress_ = false;
            next(e);
        });
    });
    executeSteps(steps, [weak, callback](const std::optional<platform::Error>& e) {
        // After an error the engaged flag stays set, so a later call gets past the early return
        // above and sends the release again.
        if (auto self = weak.lock(); self && !e) self->setAutoFocusEngaged(false);
        complete(callback, e);
    });
}

// Picks one of three presses. With fallback commands in force and no live view it sends a bare
// 0x910F. Otherwise it sends 0x9128: {3, 0}, which includes the half press, for low-end models or
// when autofocus is already engaged, and {2, 1} after a separate {1, 1} for the rest. The flags
// set here tell disengageShutter() and disengageAutoFocus() what is left to release.
void RVEOSCamera::engageShutter(TWLErrorCompletion callback) {
    if (!currentCommandCategoriesContainsCategory(Category::StillsShooting))
        return complete(callback, libraryError(TWLErrorCode::IncorrectCommandCategory));
    const QString model = modelString();
    const bool lowEnd = ID::modelIsLowEndDevice(model) && !ID::modelStringIsEOSM50Series(model) &&
                        !ID::modelStringIsEOSM6MarkIISeries(model) && !ID::modelStringIs1300DSeries(model);
    quint16 code = 0x910F;
    std::optional<QByteArray> parameters;
    bool focuslessHalfPressFirst = false;
    if (liveViewStreamActive() || !remoteControlWithoutLiveViewRequiresFallbackCommands_) {
        // Cleared first, so that an earlier press cannot decide how this one is released.
        shutterReleaseShouldReleaseAutofocus_ = false;
        code = 0x9128;
        if (lowEnd || autoFocusEngaged()) {
            parameters = params({3, 0});
            shutterIncludedHalfPress_ = true;
            // Must be read before the next line sets the flag. Autofocus that this press engages
            // itself is released with the shutter (3); autofocus that was engaged before stays on
            // after the release (2), until disengageAutoFocus().
            if (!autoFocusEngaged()) shutterReleaseShouldReleaseAutofocus_ = true;
            setAutoFocusEngaged(true);
        } else {
            parameters = params({2, 1});
            shutterRequiredFocuslessHalfPress_ = true;
            focuslessHalfPressFirst = true;
        }
    }
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    auto press = [weak, code, parameters, callback] {
        auto self = weak.lock();
        if (!self) return complete(callback, libraryError(TWLErrorCode::NotConnected));
        // Set ahead of the send, so the shutter counts as engaged while the reply is pending; a
        // transport error clears it again.
        self->setShutterEngaged(true);
        send(self->ptpDevice_, code, parameters, false, [weak, callback](const std::optional<platform::Error>& e) {
            if (auto s = weak.lock(); s && e) s->setShutterEngaged(false);
            complete(callback, e);
        });
    };
    // The full press follows the reply to the half press, whatever that reply says.
    if (focuslessHalfPressFirst) return performFocuslessHalfPress([press](const std::optional<platform::Error>&) { press(); });
    press();
}

void RVEOSCamera::disengageShutter(TWLErrorCompletion callback) {
    if (!currentCommandCategoriesContainsCategory(Category::StillsShooting))
        return complete(callback, libraryError(TWLErrorCode::IncorrectCommandCategory));
    // The same condition made engageShutter() use 0x910F, which has no release command here, so
    // only the flag changes.
    if (!liveViewStreamActive() && remoteControlWithoutLiveViewRequiresFallbackCommands_) {
        setShutterEngaged(false);
        return complete(callback, std::nullopt);
    }
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    // Mirrors the press: 3 lets go of the half press too, 2 only of the full press.
    send(ptpDevice_, 0x9129, params({shutterReleaseShouldReleaseAutofocus_ ? 3u : 2u}), false,
         [weak, callback](const std::optional<platform::Error>& e) {
             auto self = weak.lock();
             if (!self) return complete(callback, e);
             if (!e) {
                 self->setShutterEngaged(false);
                 if (self->shutterReleaseShouldReleaseAutofocus_) {
                     self->setAutoFocusEngaged(false);
                     self->shutterReleaseShouldReleaseAutofocus_ = false;
                 }
             }
             if (!self->shutterRequiredFocuslessHalfPress_) return complete(callback, e);
             // Both flags are cleared before the half release goes out, so neither a second
             // disengageShutter() nor disengageAutoFocus() sends it again on their account. The
             // callback then gets the result of this last command.
             self->shutterRequiredFocuslessHalfPress_ = false;
             self->shutterIncludedHalfPress_ = false;
             self->releaseHalfPress(callback);
         });
}

void RVEOSCamera::performFocuslessHalfPress(TWLErrorCompletion callback) {
    if (!currentCommandCategoriesContainsCategory(category(bits(Category::StillsShooting) | bits(Category::VideoRecording))))
        return complete(callback, libraryError(TWLErrorCode::IncorrectCommandCategory));
    // Sends the first half of the two-part press; engageShutter() follows it with {2, 1}. The
    // second value is 1 in both, unlike the 0 of the combined press.
    send(ptpDevice_, 0x9128, params({1, 1}), false, callback);
}

void RVEOSCamera::releaseHalfPress(TWLErrorCompletion callback) {
    if (!currentCommandCategoriesContainsCategory(category(bits(Category::StillsShooting) | bits(Category::VideoRecording))))
        return complete(callback, libraryError(TWLErrorCode::IncorrectCommandCategory));
    send(ptpDevice_, 0x9129, params({1}), false, callback);
}

void RVEOSCamera::invokeOneShotShutterExplicitlyEngagingAutoFocus(bool engageAutoFocus, TWLErrorCompletion callback) {
    if (!currentCommandCategoriesContainsCategory(Category::StillsShooting))
        return complete(callback, libraryError(TWLErrorCode::IncorrectCommandCategory));
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    // Wraps a member function as a step. The camera is looked up again when the step runs, so the
    // list does not keep it alive, and a camera that has gone ends the run with NotConnected.
    auto call = [weak](void (RVEOSCamera::*op)(TWLErrorCompletion)) {
        return Step([weak, op](TWLErrorCompletion next) {
            auto self = weak.lock();
            if (!self) return next(libraryError(TWLErrorCode::NotConnected));
            ((*self).*op)(next);
        });
    };
    // Decided once for the whole run, so the engage and disengage steps are either both there or
    // both absent, even if live view changes in between.
    const bool withAutoFocus = engageAutoFocus && !service_->isLegacyPowerShot() &&
                               (liveViewStreamActive() || !remoteControlWithoutLiveViewRequiresFallbackCommands_);
    QList<Step> steps;
    // The order matters: with autofocus engaged first, engageShutter() takes the {3, 0} press,
    // disengageShutter() releases just the 2, and the last step lets go of autofocus and the half
    // press.
    if (withAutoFocus) steps.append(call(&RVEOSCamera::engageAutoFocus));
    steps.append(call(&RVEOSCamera::engageShutter));
    steps.append(call(&RVEOSCamera::disengageShutter));
    if (withAutoFocus) steps.append(call(&RVEOSCamera::disengageAutoFocus));
    executeSteps(steps, callback);
}

}  // namespace TarnwellCore
