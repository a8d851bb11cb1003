#pragma once
// The callbacks of one still photo of the built-in camera, turned into the
// moment of capture, the finished picture (or one failure) and a clean-up,
// guarded by a time-out. The time-out runs from the moment the capture is
// handed to the photo output (startTimeout), so a delayed shot is not cut
// short by its own delay.

#include "platform/capture/CaptureSession.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/DispatchTimer.h"

#include <QImage>
#include <QSizeF>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolva {

class AppleCamera;

class PhotoCaptureDelegate : public platform::capture::PhotoCaptureReceiver,
                             public std::enable_shared_from_this<PhotoCaptureDelegate> {
public:
    using Done = std::function<void()>;
    // picture, matte, EXIF size, EXIF orientation, answered, done.
    using ImageBlock = std::function<void(std::optional<QImage>, std::optional<QImage>, std::optional<QSizeF>,
                                          std::optional<quint32>, bool, Done)>;
    static constexpr double timeoutSeconds = 7.0;

    static std::shared_ptr<PhotoCaptureDelegate> make(std::weak_ptr<AppleCamera> camera);
    ~PhotoCaptureDelegate() override;

    QUuid identifier() const { return identifier_; }
    std::function<void()> cleanupBlock() const;
    void setCleanupBlock(std::function<void()> block);
    ImageBlock didFinishProcessingImageBlock() const;
    void setDidFinishProcessingImageBlock(ImageBlock block);
    std::function<void(const platform::capture::ResolvedPhotoSettings&)> didCapturePhotoBlock() const;
    void setDidCapturePhotoBlock(std::function<void(const platform::capture::ResolvedPhotoSettings&)> block);
    const platform::DispatchQueuePtr& queue() const { return queue_; }

    // Arms the time-out once; the camera calls it when it hands the capture on.
    void startTimeout();

    void didCapturePhoto(const platform::capture::ResolvedPhotoSettings& settings) override;
    void didFinishProcessingPhoto(const platform::capture::CapturePhoto& photo,
                                  const std::optional<platform::Error>& error) override;

private:
    explicit PhotoCaptureDelegate(std::weak_ptr<AppleCamera> camera);
    void finishProcessing(const platform::capture::CapturePhoto& photo, const std::optional<platform::Error>& error);
    void timedOut();
    ImageBlock takeImageBlock();
    Done doneCallback();

    const QUuid identifier_ = QUuid::createUuid();
    std::weak_ptr<AppleCamera> camera_;
    platform::DispatchQueuePtr queue_;
    mutable std::mutex m_;
    std::function<void()> cleanupBlock_;
    ImageBlock didFinishProcessingImageBlock_;
    std::function<void(const platform::capture::ResolvedPhotoSettings&)> didCapturePhotoBlock_;
    DispatchTimerPtr timer_;
};

}  // namespace tolva
