// The manager's start of the camera's live-view stream. Frames are handed to
// liveViewFrameArrived one at a time on the live-view queue.

#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "session/Current.h"
#include "support/WLog.h"

namespace tolva {

using namespace TarnwellCore;

namespace {
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
QString reasonText(TWLCameraLiveViewTerminationReason reason) {
    switch (reason) {
    case TWLCameraLiveViewTerminationReason::EndedNormally: return QStringLiteral("endedNormally");
    case TWLCameraLiveViewTerminationReason::AlreadyStreaming: return QStringLiteral("alreadyStreaming");
    case TWLCameraLiveViewTerminationReason::Failed: return QStringLiteral("failed");
    }
    return QStringLiteral("unknown");
}
}  // namespace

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
    const bool requiresLiveview = !camera->supportsFunctionality(TWLCameraSupportedFunctionality::Feature5) &&
                                  !camera->supportsFunctionality(TWLCameraSupportedFunctionality::LimitedRemoteControlWithoutLiveView);
    const bool high = highFrameRate.value_or(false);
    setCurrentLiveviewIsHighFrameRate(high);
    WLog(QStringLiteral("TarnwellManager startLiveview: calling beginStream, useHighFrameRate=") + boolText(high) +
         QStringLiteral(", cameraRequiresLiveview=") + boolText(requiresLiveview));
    std::weak_ptr<Alive> weak = alive_;
    camera->beginLiveViewStreamWithDelivery(
        [weak](const std::shared_ptr<TWLCameraLiveViewFrame>& frame, std::function<void()> done) {
            const auto alive = weak.lock();
            if (alive && frame) {
                if (!Current::cameraSelection().liveviewIsTarnwell()) {
                    WLog(QStringLiteral("TarnwellManager startLiveView block: WARNING, not supposed to be using camera! "
                                        "ignoring frame"));
                } else if (const QImage image = frame->image(); !image.isNull()) {
                    alive->manager->liveViewFrameArrived(image);
                }
            }
            if (done) done();
        },
        liveViewQueue_, {{QStringLiteral("TWLLiveViewOptionFavorHighFrameRate"), high}},
        [weak](TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& error) {
            WLog(QStringLiteral("TarnwellCamera: live view terminated with reason: ") + reasonText(reason) +
                 QStringLiteral(", error ") + (error ? error->localizedDescription() : QStringLiteral("nil")));
            if (const auto alive = weak.lock()) alive->manager->setCurrentLiveviewIsHighFrameRate(std::nullopt);
        });
}

}  // namespace tolva
