#pragma once
// Receives every frame and face batch of the built-in camera on its output
// queue: feeds the live-view receiver every frame and the live-view helper
// and its preview view at most at the display's rate (unless the DSLR
// supplies the live view), tells the face receiver
// whether a face is there, and records when a face was last seen.

#include "platform/capture/CaptureSession.h"
#include "platform/foundation/DispatchSemaphore.h"

#include <memory>
#include <optional>

namespace tolva {

class AppleCamera;

class NotifiedWhenFaceDetected {
public:
    virtual ~NotifiedWhenFaceDetected() = default;
    virtual void faceDetected(bool detected) = 0;
};

class AppleCameraDataDelegate : public platform::capture::VideoDataOutput::Delegate,
                                public platform::capture::MetadataOutput::Delegate {
public:
    AppleCameraDataDelegate();
    ~AppleCameraDataDelegate() override;

    std::weak_ptr<AppleCamera> appleCamera;
    // Touched only between a wait on `sema` and its signal.
    std::weak_ptr<NotifiedWhenFaceDetected> notifiedWhenFaceDetected;
    platform::DispatchSemaphore sema{1};

    // The face receiver, read or replaced under the semaphore.
    std::shared_ptr<NotifiedWhenFaceDetected> faceReceiver();
    void setFaceReceiver(std::weak_ptr<NotifiedWhenFaceDetected> receiver);

    void handleSampleBuffer(platform::capture::VideoDataOutput* output, const platform::capture::SampleBuffer& buffer);
    // True when a frame stamped `stamp` is one the display can show: one
    // display refresh (within a tenth) after the last one shown, or earlier
    // than it (the camera restarted). Called on the output queue only.
    bool liveViewFrameDue(platform::MediaTime stamp);
    void handleMetadataObjects(const std::vector<platform::capture::MetadataObject>& objects);

    void captureOutputDidOutputSampleBuffer(platform::capture::VideoDataOutput* output,
                                            const platform::capture::SampleBuffer& buffer) override {
        handleSampleBuffer(output, buffer);
    }
    void captureOutputDidOutputMetadataObjects(platform::capture::MetadataOutput*,
                                               const std::vector<platform::capture::MetadataObject>& objects) override {
        handleMetadataObjects(objects);
    }

private:
    std::optional<double> lastShownSeconds_;  // on the output queue
};

}  // namespace tolva
