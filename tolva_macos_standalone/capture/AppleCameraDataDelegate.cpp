/*
 * Takes the camera's video frames and face metadata and passes them on. A frame first reaches the
 * face receiver, then the camera's own delegate at full rate, and last the live view, thinned to
 * what the display can show. Metadata goes through the face setting to the same receiver, which is
 * held weakly behind a semaphore.
 */
#include "capture/AppleCameraDataDelegate.h"

#include "services/MyApplication.h"
#include "capture/AppleCamera.h"
#include "capture/CameraSelection.h"
#include "capture/VideoPreviewView.h"
#include "platform/foundation/Clock.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <algorithm>

namespace tolva {

AppleCameraDataDelegate::AppleCameraDataDelegate() = default;

AppleCameraDataDelegate::~AppleCameraDataDelegate() {
    WLog(QStringLiteral("AppleCameraDataDelegate: DEINIT"));
    notifiedWhenFaceDetected.reset();
}

// The strong pointer is taken under the semaphore but used after its release, so a receiver may
// call setFaceReceiver from its callback without deadlock.
std::shared_ptr<NotifiedWhenFaceDetected> AppleCameraDataDelegate::faceReceiver() {
    sema.wait();
    auto receiver = notifiedWhenFaceDetected.lock();
    sema.signal();
    return receiver;
}

void AppleCameraDataDelegate::setFaceReceiver(std::weak_ptr<NotifiedWhenFaceDetected> receiver) {
    sema.wait();
    notifiedWhenFaceDetected = std::move(receiver);
    sema.signal();
}

void AppleCameraDataDelegate::handleSampleBuffer(platform::capture::VideoDataOutput* output,
                                                 const platform::capture::SampleBuffer& buffer) {
    // The strong reference keeps the camera alive until this frame is handled.
    const std::shared_ptr<AppleCamera> camera = appleCamera.lock();
    if (!camera) return;
    if (!camera->deviceCameraIsStarted() || buffer.imageBuffer.isNull()) return;
    if (!camera->videoDataOutput()->connection(platform::capture::MediaType::video)) return;
    if (const auto receiver = faceReceiver()) receiver->faceDetected(false);
    if (Current::cameraSelection().liveviewIsTarnwell()) return;
    // Must stay above the rate check, or this delegate would lose frames too.
    if (const auto receiver = camera->videoDataOutputDelegate.lock()) receiver->captureOutput(camera.get(), output, buffer);
    // A camera faster than the display (slow motion's rates) shows only the
    // frames the display can; the others are not drawn.
    if (!liveViewFrameDue(buffer.presentationTimeStamp)) return;
    CameraLiveViewHelper& helper = CameraLiveViewHelper::shared();
    if (const auto delegate = helper.liveViewDelegate()) delegate->liveviewSize(QSizeF(buffer.imageBuffer.size()));
    // The view's feed: the widget itself is touched only on the main thread.
    if (const auto feed = helper.videoPreviewFeed()) feed->showLiveviewPixelBuffer(buffer.imageBuffer);
}

// At 240 frames a second, stamps lie about 4.2 ms apart; after a shown frame the next three fall
// under the 15 ms limit and the fourth, at 16.7 ms, is drawn.
bool AppleCameraDataDelegate::liveViewFrameDue(platform::MediaTime stamp) {
    // The display's refresh, 60 Hz; a tenth of it allowed for jitter.
    constexpr double shortest = 0.9 / 60;
    if (!stamp.isValid() || stamp.timescale <= 0) return true;
    const double seconds = stamp.seconds();
    // A stamp earlier than the last shown one passes and becomes the new base, so a restarted
    // clock cannot freeze the view.
    if (lastShownSeconds_ && seconds >= *lastShownSeconds_ && seconds - *lastShownSeconds_ < shortest) return false;
    lastShownSeconds_ = seconds;
    return true;
}

void AppleCameraDataDelegate::handleMetadataObjects(const std::vector<platform::capture::MetadataObject>& objects) {
    const std::optional<DeviceSettings> device = Current::deviceSettings();
    // A device value, even false, overrides the global one, which is read only when the device has
    // none.
    if (device && device->faceIdDisabled) {
        if (*device->faceIdDisabled) return;
    } else if (const std::optional<DeviceSettingsGlobal> global = Current::deviceSettingsGlobal();
               global && global->faceIdDisabled) {
        return;
    }
    if (appleCamera.expired()) return;
    const auto count = std::count_if(objects.begin(), objects.end(), [](const platform::capture::MetadataObject& o) {
        return o.type == platform::capture::MetadataObject::faceType;
    });
    if (const auto receiver = faceReceiver()) receiver->faceDetected(count >= 1);
    if (count >= 1) {
        // Read before the hop, so a busy main thread does not delay the recorded time.
        const QDateTime now = platform::Clock::shared().currentDate();
        // The application object belongs to the main thread.
        platform::DispatchQueue::main()->async([now] { MyApplication::shared().lastFace = now; });
    }
}

}  // namespace tolva
