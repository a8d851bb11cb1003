// Touch AF, half and full press and the one-shot of a Fujifilm camera, and
// the AF area it reports. Main queue.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/FujiCamera.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"

#include <QUuid>
#include <cmath>

namespace TarnwellCore {

namespace {

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

// Allows callers to pass an empty completion; calling an empty std::function directly would throw.
void reply(const TWLErrorCompletion& callback, const std::optional<platform::Error>& error) {
    if (callback) callback(error);
}

}  // namespace

quint32 FujiCamera::afPointValue(const FujiAFArea& area) {
    // The quint8 casts keep each field inside its own byte. A value above 255 loses its high bits
    // instead of spilling into the neighbour: 256 becomes 0.
    return quint32(quint8(area.y)) | quint32(quint8(area.x)) << 8 | quint32(quint8(area.aspect.height)) << 16 |
           quint32(quint8(area.aspect.width)) << 24;
}

FujiAFArea FujiCamera::afArea(quint32 value) {
    // The braces follow the member order x, y, aspect, while the packed value has y lowest, so x
    // is taken from the second byte and y from the first.
    return FujiAFArea{int64_t(value >> 8 & 0xFF), int64_t(value & 0xFF),
                      FujiAFAspect{int64_t(value >> 24 & 0xFF), int64_t(value >> 16 & 0xFF)}};
}

QString FujiCamera::description(const FujiAFArea& area) {
    return QStringLiteral("AF Area %1,%2 in ratio %3:%4").arg(area.x).arg(area.y).arg(area.aspect.width).arg(area.aspect.height);
}

void FujiCamera::setAFGeometry(std::optional<FujiAFAspect> aspect, std::optional<FujiAFMaxAreas> maxAreas) {
    currentAFAspectRatio_ = aspect;
    maxAFAreas_ = maxAreas;
    liveViewStreamer_->setAFGeometry(aspect, maxAreas);
}

void FujiCamera::touchAFAtPoint(const QPointF& point, TWLErrorCompletion completion) {
    touchAF(point, true, std::move(completion));
}

void FujiCamera::runPendingTouchAf(bool superseded) {
    // The exchange empties the slot before the call, so a new pending touch stored while the
    // operation runs is not wiped afterwards.
    if (auto pending = std::exchange(pendingTouchAfOperation_, nullptr)) pending(superseded);
}

void FujiCamera::touchAF(const QPointF& point, bool releaseAf, TWLErrorCompletion callback) {
    if (!currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::StillsShooting))
        return reply(callback, failure(TWLErrorCode::IncorrectCommandCategory));
    if (!maxAFAreas_ || !currentAFAspectRatio_) return reply(callback, failure(TWLErrorCode::NotAvailable));
    // The grid mapping takes finite coordinates only.
    if (!std::isfinite(point.x()) || !std::isfinite(point.y())) return reply(callback, failure(TWLErrorCode::InvalidInput));
    // Only one touch runs at a time. The older waiting touch is answered with success first, then
    // this one takes its place.
    if (performingTouchAf_) {
        runPendingTouchAf(true);
        std::weak_ptr<FujiCamera> weak = weak_from_this();
        pendingTouchAfOperation_ = [weak, point, callback](bool superseded) {
            if (superseded) return reply(callback, std::nullopt);
            // Goes through the whole entry again, because the command category or the AF geometry
            // may have changed while the touch waited.
            if (auto self = weak.lock()) self->touchAFAtPoint(point, callback);
        };
        return;
    }
    performingTouchAf_ = true;
    lastTouchAfPoint_ = point;
    const auto clampTo = [](double v, int64_t max) {
        // The inner clamp comes before the integer conversion, since converting a huge double to
        // int64_t is undefined. With max 7, 0.4 floors to 0 and becomes 1, 3.9 becomes 3, and 50
        // is cut to 8 and then to 7.
        return std::max<int64_t>(1, std::min<int64_t>(max, int64_t(std::floor(std::clamp(v, -1.0, double(max) + 1.0)))));
    };
    const FujiAFArea area{clampTo(point.x(), maxAFAreas_->maxX), clampTo(point.y(), maxAFAreas_->maxY), *currentAFAspectRatio_};
    TWL_LOG_DEBUG(QStringLiteral("Setting AF point: ") + description(area));
    auto self = shared_from_this();
    sendCommand(rawValue(FujiPTPOperationCode::AutoFocusAtPoint), {afPointValue(area)},
                [self, releaseAf, callback](const std::optional<platform::Error>& error) {
        if (error) {
            // No release will follow a failed command, so the gate opens here and the waiting
            // touch gets its turn.
            self->performingTouchAf_ = false;
            self->runPendingTouchAf(false);
            return reply(callback, error);
        }
        // Leaves performingTouchAf_ set on purpose: the half press goes on until releaseAutoFocus
        // is called.
        if (!releaseAf) return reply(callback, std::nullopt);
        // Weak, so the delay does not keep a closed camera alive. If it is gone when the timer
        // fires, the caller still gets an error.
        std::weak_ptr<FujiCamera> weak = self;
        platform::DispatchQueue::main()->asyncAfter(touchAFReleaseDelay, [weak, callback] {
            if (auto self = weak.lock()) self->releaseAutoFocus(callback);
            else reply(callback, failure(TWLErrorCode::GenericProtocolFailure));
        });
    });
}

void FujiCamera::releaseAutoFocus(TWLErrorCompletion callback) {
    if (!currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::StillsShooting))
        return reply(callback, failure(TWLErrorCode::IncorrectCommandCategory));
    // Covers a timed release that fires after something else has already ended the touch. The
    // waiting touch is still given its chance to run.
    if (!performingTouchAf_) {
        reply(callback, std::nullopt);
        runPendingTouchAf(false);
        return;
    }
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    device_->sendPTPMessage(TWLPTPMessage::requestWithCommand(rawValue(FujiPTPOperationCode::ReleaseAutoFocus)), nullptr,
                            platform::DispatchQueue::main(),
                            [weak, callback](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>&) {
        if (auto self = weak.lock()) {
            // Cleared even when the release failed; otherwise one lost answer would block touch AF
            // from then on.
            self->performingTouchAf_ = false;
            self->runPendingTouchAf(false);
        }
        reply(callback, error);
    });
}

void FujiCamera::engageAutoFocus(TWLErrorCompletion callback) {
    if (autoFocusEngaged()) return reply(callback, std::nullopt);
    if (!currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::StillsShooting))
        return reply(callback, failure(TWLErrorCode::IncorrectCommandCategory));
    if (!maxAFAreas_) return reply(callback, failure(TWLErrorCode::NotAvailable));
    // Set before the command goes out, so a second engage during the wait returns at once. The
    // callback below takes it back on failure.
    setAutoFocusEngaged(true);
    // Without an earlier touch, aims at the middle of the 1-based grid: a maximum of 7 gives 4.5,
    // which touchAF floors to 4.
    const QPointF point = lastTouchAfPoint_.value_or(QPointF((maxAFAreas_->maxX + 2) / 2.0, (maxAFAreas_->maxY + 2) / 2.0));
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    touchAF(point, false, [weak, callback](const std::optional<platform::Error>& error) {
        if (auto self = weak.lock(); self && error) self->setAutoFocusEngaged(false);
        reply(callback, error);
    });
}

void FujiCamera::disengageAutoFocus(TWLErrorCompletion callback) {
    if (!autoFocusEngaged()) return reply(callback, std::nullopt);
    if (!currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::StillsShooting))
        return reply(callback, failure(TWLErrorCode::IncorrectCommandCategory));
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    releaseAutoFocus([weak, callback](const std::optional<platform::Error>& error) {
        // Cleared whatever the release answered, so the next engageAutoFocus sends a command again
        // instead of returning early.
        if (auto self = weak.lock()) self->setAutoFocusEngaged(false);
        reply(callback, error);
    });
}

void FujiCamera::engageShutter(TWLErrorCompletion callback) {
    if (shutterEngaged()) return reply(callback, std::nullopt);
    if (!currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::StillsShooting))
        return reply(callback, failure(TWLErrorCode::IncorrectCommandCategory));
    // Set ahead of the answer so that a repeated press while the capture is pending does not start
    // a second one.
    setShutterEngaged(true);
    auto self = shared_from_this();
    sendCommand(FujiPTP::InitiateCapture, {0, 0}, [self, callback](const std::optional<platform::Error>& error) {
        if (error) self->setShutterEngaged(false);
        reply(callback, error);
    });
}

void FujiCamera::disengageShutter(TWLErrorCompletion callback) {
    if (!shutterEngaged()) return reply(callback, std::nullopt);
    if (!currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::StillsShooting))
        return reply(callback, failure(TWLErrorCode::IncorrectCommandCategory));
    setShutterEngaged(false);
    reply(callback, std::nullopt);
}

void FujiCamera::invokeOneShotShutterExplicitlyEngagingAutoFocus(bool engage, TWLErrorCompletion callback) {
    QList<FujiCommandStep> steps;
    // The next step waits for this one's completion, so the capture is not sent before the AF
    // command has been answered.
    if (engage)
        steps << [](const std::shared_ptr<FujiCamera>& c, CommandStepCompletion done) { c->engageAutoFocus(done); };
    steps << [](const std::shared_ptr<FujiCamera>& c, CommandStepCompletion done) { c->engageShutter(done); };
    // Skipped when the capture fails, which is fine because engageShutter has then already cleared
    // its own flag.
    steps << [](const std::shared_ptr<FujiCamera>& c, CommandStepCompletion done) { c->disengageShutter(done); };
    // The release runs whatever the earlier steps did, so autofocus and the
    // touch-AF flag never stay engaged after a failed shot.
    auto releaseAndReply = [engage, callback](const std::shared_ptr<FujiCamera>& camera, const std::optional<platform::Error>& error) {
        if (!camera || !engage) return reply(callback, error);
        camera->disengageAutoFocus([callback, error](const std::optional<platform::Error>& releaseError) {
            // The shot's error takes precedence; a release error is reported only when the shot
            // itself went through.
            reply(callback, error ? error : releaseError);
        });
    };
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    std::weak_ptr<FujiPTPIPDevice> weakDevice = device_;
    // Each path below must end the group exactly once, also when the camera is gone. The device is
    // held weakly on its own for that, as it may outlive the camera.
    device_->beginCommandGroup([weak, weakDevice, steps, releaseAndReply, callback] {
        auto self = weak.lock();
        if (!self) {
            if (auto device = weakDevice.lock()) device->endCommandGroup();
            return reply(callback, failure(TWLErrorCode::GenericProtocolFailure));
        }
        self->runCommandSteps(steps, [weak, weakDevice, releaseAndReply](const std::optional<platform::Error>& error) {
            // Hops to the main queue because the release reads and changes the camera's focus
            // state, which belongs there.
            platform::DispatchQueue::main()->async([weak, weakDevice, releaseAndReply, error] {
                releaseAndReply(weak.lock(), error);
                // Comes after releaseAndReply so that the release command is handed to the device
                // while the group is still open; its answer may arrive later.
                if (auto device = weakDevice.lock()) device->endCommandGroup();
            });
        });
    });
}

void FujiCamera::noteAfPointFromCameraState(quint32 value) {
    const FujiAFArea area = afArea(value);
    // Compares packed values, so a change of aspect alone also counts as a new area.
    if (currentAFArea_ && afPointValue(*currentAFArea_) == value) return;
    currentAFArea_ = area;
    TWL_LOG_DEBUG(QStringLiteral("State AF area: ") + description(area));
    liveViewStreamer_->setAFArea(area);
}

void FujiCamera::setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>&, TWLErrorCompletion callback) {
    reply(callback, failure(TWLErrorCode::NotAvailable));
}

void FujiCamera::driveFocusByAmount(TWLFocusDriveAmount, TWLFocusDriveDirection, TWLErrorCompletion callback) {
    reply(callback, failure(TWLErrorCode::NotAvailable));
}

QString FujiCamera::addCameraInitiatedTransferHandler(TransferHandler handler) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    cameraInitiatedTransferStorage_.append({token, std::move(handler)});
    return token;
}

void FujiCamera::removeCameraInitiatedTransferHandlerWithToken(const QString& token) {
    // Compares the token exactly, including case. An unknown token removes nothing, so removing
    // twice is harmless.
    cameraInitiatedTransferStorage_.removeIf([&](const auto& entry) { return entry.first == token; });
}

}  // namespace TarnwellCore
