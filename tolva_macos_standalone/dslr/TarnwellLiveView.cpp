// The manager's start of the camera's live-view stream. Frames are handed to
// liveViewFrameArrived one at a time on the live-view queue.

#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "capture/VideoPreviewView.h"
#include "dslr/TarnwellCameraSettings.h"
#include "imaging/ImageDrawing.h"
#include "imaging/ImageProcessor.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/WLog.h"

namespace tolva {

using namespace TarnwellCore;

namespace {
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
// The switch has no default, so the last return serves only a value outside the three named
// reasons.
QString reasonText(TWLCameraLiveViewTerminationReason reason) {
    switch (reason) {
    case TWLCameraLiveViewTerminationReason::EndedNormally: return QStringLiteral("endedNormally");
    case TWLCameraLiveViewTerminationReason::AlreadyStreaming: return QStringLiteral("alreadyStreaming");
    case TWLCameraLiveViewTerminationReason::Failed: return QStringLiteral("failed");
    }
    return QStringLiteral("unknown");
}
}  // namespace

// Works on a copy of the wrapper taken at the start. The checks run from the camera itself to the
// kiosk's own state: connected, not already streaming, connectionComplete set. A refusal is only
// logged; the caller gets no result.
void TarnwellManager::startLiveView(std::optional<bool> highFrameRate) {
    const auto wrapper = tarnwellCamera();
    const auto camera = wrapper ? wrapper->camera : nullptr;
    if (!camera || !camera->connected()) {
        WLog(QStringLiteral("TarnwellManager startLiveView(): not connected / no camera, no-op"));
        return;
    }
    if (camera->liveViewStreamActive()) {
        WLog(QStringLiteral("TarnwellManager startLiveView(): already started, no-op"));
        return;
    }
    if (!wrapper->connectionComplete) {
        WLog(QStringLiteral("TarnwellManager startLiveview: NO because !connectionComplete"));
        return;
    }
    // Used for the log line alone. It is true only when the camera supports neither of the two
    // functionalities.
    const bool requiresLiveview = !camera->supportsFunctionality(TWLCameraSupportedFunctionality::Feature5) &&
                                  !camera->supportsFunctionality(TWLCameraSupportedFunctionality::LimitedRemoteControlWithoutLiveView);
    const bool high = highFrameRate.value_or(false);
    // Recorded before the stream begins, so that a termination reported at once clears the value
    // afterwards instead of being overwritten by it. An absent choice counts as false.
    setCurrentLiveviewIsHighFrameRate(high);
    WLog(QStringLiteral("TarnwellManager startLiveview: calling beginStream, useHighFrameRate=") + boolText(high) +
         QStringLiteral(", cameraRequiresLiveview=") + boolText(requiresLiveview));
    // Both handlers hold the manager weakly, so a running stream does not keep it alive. Once it
    // is gone, frames are skipped but still answered.
    const auto weak = weak_from_this();
    camera->beginLiveViewStreamWithDelivery(
        [weak](const std::shared_ptr<TWLCameraLiveViewFrame>& frame, std::function<void()> done) {
            const auto self = weak.lock();
            if (self && frame) {
                // The selection is asked again for each frame, because it may change while the
                // stream runs.
                if (!Current::cameraSelection().liveviewIsTarnwell()) {
                    WLog(QStringLiteral("TarnwellManager startLiveView block: WARNING, not supposed to be using camera! "
                                        "ignoring frame"));
                } else if (const QImage image = frame->image(); !image.isNull()) {
                    self->handleLiveViewFrame(image, int(rawValue(frame->orientation())));
                }
            }
            // Called on each path, including frames that were ignored, empty or without a usable
            // image, and only after the handling has finished.
            if (done) done();
        },
        liveViewQueue_, {{QStringLiteral("TWLLiveViewOptionFavorHighFrameRate"), high}},
        [weak](TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& error) {
            WLog(QStringLiteral("TarnwellCamera: live view terminated with reason: ") + reasonText(reason) +
                 QStringLiteral(", error ") + (error ? error->localizedDescription() : QStringLiteral("nil")));
            // None marks that no stream is running, as opposed to false, which is a running stream
            // at the normal rate.
            if (const auto self = weak.lock()) self->setCurrentLiveviewIsHighFrameRate(std::nullopt);
        });
}

// None and up differ for the caller: 0 leaves the wrapper's lastNonUpLiveviewOrientation empty,
// while an unknown value such as 3 is logged and recorded there as up. Neither rotates the
// picture.
std::optional<ImageOrientation> TarnwellManager::frameImageOrientation(int frameOrientation) {
    switch (frameOrientation) {
    case 0: return std::nullopt;
    case 1: return ImageOrientation::right;
    case 2: return ImageOrientation::left;
    case 4: return ImageOrientation::down;
    default:
        WLog(QStringLiteral("TarnwellManager: WARNING, unknown orientation, assuming .up"));
        return ImageOrientation::up;
    }
}

// Without a wrapper, or without stored settings for its model, the answer is true.
bool TarnwellManager::liveviewMirrored() const {
    const auto wrapper = tarnwellCamera();
    const auto settings = wrapper ? TarnwellCameraSettings::forModel(wrapper->model) : std::nullopt;
    return settings ? settings->mirrored : true;
}

void TarnwellManager::handleLiveViewFrame(const QImage& delivered, int frameOrientation) {
    // Cleared first, so that a frame without a turn does not leave the previous frame's
    // orientation behind.
    changeCamera([](TarnwellCamera& w) { w.lastNonUpLiveviewOrientation.reset(); });
    const auto device = Current::deviceSettings();
    std::optional<ImageOrientation> turn;
    // A manual rotation wins even when the frame's orientation is set to be ignored. Without
    // device settings the frame's own orientation is used.
    if (const auto manual = device ? device->tarnwellLiveviewManualRotation() : std::nullopt) {
        switch (*manual) {
        case TarnwellLiveviewManualRotation::up: turn = ImageOrientation::up; break;
        case TarnwellLiveviewManualRotation::left: turn = ImageOrientation::left; break;
        case TarnwellLiveviewManualRotation::down: turn = ImageOrientation::down; break;
        case TarnwellLiveviewManualRotation::right: turn = ImageOrientation::right; break;
        }
    } else if (!device || !device->tarnwellLiveviewIgnoreOrientation) {
        turn = frameImageOrientation(frameOrientation);
    }
    QImage image = delivered;
    if (turn) {
        changeCamera([&turn](TarnwellCamera& w) { w.lastNonUpLiveviewOrientation = turn; });
        // The preview shows it upright; the observers get it with its turn.
        if (*turn != ImageOrientation::up) {
            const auto upright = rotatedAndMirrored(OrientedImage{delivered, std::nullopt, *turn}, false);
            // A failed rotation drops the frame whole: it is not announced, so waiters in
            // waitForLiveViewFrame are not woken by it and the preview keeps what it had.
            if (!upright.bitmap || upright.bitmap->isNull()) return;
            image = *upright.bitmap;
        }
    }
    liveViewFrameArrived(OrientedImage{delivered, std::nullopt, turn.value_or(ImageOrientation::up)});
    if (auto* view = CameraLiveViewHelper::shared().videoPreviewView())
        view->showLiveviewImage(image, [weak = weak_from_this()]() -> std::optional<bool> {
            const auto self = weak.lock();
            return self ? self->liveviewMirrored() : true;
        });
    // The size told is that of the image shown, after the turn, not that of the delivered frame.
    if (const auto delegate = CameraLiveViewHelper::shared().liveViewDelegate()) delegate->liveviewSize(QSizeF(image.size()));
    const QRect screen = platform::ui::ScreenMetrics::mainScreenBounds();
    const bool portraitImage = image.height() > image.width();
    const bool landscapeScreen = screen.width() >= screen.height();
    // Goes on only when the shapes clash. A 720 x 1080 image on a 1920 x 1080 screen gives true
    // and true and continues; on a 1080 x 1920 screen it gives true and false and returns. A
    // square image counts as landscape, and so does a square screen.
    if (portraitImage != landscapeScreen) return;
    // Leaves before the flag is touched, so the one warning of the connection is still available
    // if aspect fit is turned off later.
    if (device && device->videoPreviewAspectFit) return;
    bool warn = false;
    // The flag is read and set in one change to the wrapper, so a later frame finds it set.
    // Without a wrapper the change does not run, warn stays false and nothing is posted.
    changeCamera([&warn](TarnwellCamera& w) {
        warn = !w.warnedAboutLiveviewAspectFit;
        w.warnedAboutLiveviewAspectFit = true;
    });
    if (!warn) return;
    // The block captures nothing of the manager, so the notification is posted even if the manager
    // has gone by then.
    platform::DispatchQueue::main()->asyncAfter(aspectWarningDelaySeconds, [] {
        platform::NotificationCenter::defaultCenter().post(liveviewNeedsAspectFitNotification);
    });
}

}  // namespace tolva
