#pragma once
// Receives every frame and face batch of the built-in camera on its output
// queue: feeds the live-view receiver, the live-view helper and its preview
// view (unless the DSLR supplies the live view), tells the face receiver
// whether a face is there, and records when a face was last seen.

#include "platform/capture/CaptureSession.h"
#include "platform/foundation/DispatchSemaphore.h"

#include <memory>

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
    void handleMetadataObjects(const std::vector<platform::capture::MetadataObject>& objects);

    void captureOutputDidOutputSampleBuffer(platform::capture::VideoDataOutput* output,
                                            const platform::capture::SampleBuffer& buffer) override {
        handleSampleBuffer(output, buffer);
    }
    void captureOutputDidOutputMetadataObjects(platform::capture::MetadataOutput*,
                                               const std::vector<platform::capture::MetadataObject>& objects) override {
        handleMetadataObjects(objects);
    }
};

}  // namespace tolva
