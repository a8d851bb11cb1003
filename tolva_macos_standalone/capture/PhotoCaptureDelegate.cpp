/*
 * Carries one photo from the capture callbacks to blocks set by the camera's owner. startTimeout()
 * arms a timer; didFinishProcessingPhoto() moves to the camera control queue, where
 * finishProcessing() cancels it and calls the image block with the picture or with empty values.
 * If the timer fires first, timedOut() takes the block, so a late photo finds none to call. The
 * consumer must call the done callback it receives, since that runs the clean-up. The mutex guards
 * the blocks and the timer, and is released before a block is called.
 */
#include "capture/PhotoCaptureDelegate.h"

#include "capture/AppleCamera.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <cmath>

namespace tolva {

// Uses new because make_shared cannot reach the private constructor. The object has to be owned by
// a shared_ptr, as the callbacks below call shared_from_this().
std::shared_ptr<PhotoCaptureDelegate> PhotoCaptureDelegate::make(std::weak_ptr<AppleCamera> camera) {
    return std::shared_ptr<PhotoCaptureDelegate>(new PhotoCaptureDelegate(std::move(camera)));
}

PhotoCaptureDelegate::PhotoCaptureDelegate(std::weak_ptr<AppleCamera> camera)
    : camera_(std::move(camera)), queue_(Current::cameraControlQueue()) {
    WLog(QStringLiteral("PhotoCaptureDelegate INIT"));
}

PhotoCaptureDelegate::~PhotoCaptureDelegate() {
    WLog(QStringLiteral("PhotoCaptureDelegate DEINIT"));
    if (timer_) timer_->cancel();
}

std::function<void()> PhotoCaptureDelegate::cleanupBlock() const {
    std::lock_guard lock(m_);
    return cleanupBlock_;
}
void PhotoCaptureDelegate::setCleanupBlock(std::function<void()> block) {
    std::lock_guard lock(m_);
    cleanupBlock_ = std::move(block);
}
PhotoCaptureDelegate::ImageBlock PhotoCaptureDelegate::didFinishProcessingImageBlock() const {
    std::lock_guard lock(m_);
    return didFinishProcessingImageBlock_;
}
void PhotoCaptureDelegate::setDidFinishProcessingImageBlock(ImageBlock block) {
    std::lock_guard lock(m_);
    didFinishProcessingImageBlock_ = std::move(block);
}
std::function<void(const platform::capture::ResolvedPhotoSettings&)> PhotoCaptureDelegate::didCapturePhotoBlock() const {
    std::lock_guard lock(m_);
    return didCapturePhotoBlock_;
}
void PhotoCaptureDelegate::setDidCapturePhotoBlock(std::function<void(const platform::capture::ResolvedPhotoSettings&)> block) {
    std::lock_guard lock(m_);
    didCapturePhotoBlock_ = std::move(block);
}

void PhotoCaptureDelegate::startTimeout() {
    std::lock_guard lock(m_);
    if (timer_) return;
    timer_ = DispatchTimer::make(queue_);
    // The delegate owns the timer, so a strong capture here would form a cycle and keep both
    // alive.
    std::weak_ptr<PhotoCaptureDelegate> weak = weak_from_this();
    timer_->schedule(timeoutSeconds, false, [weak](const DispatchTimerPtr&) {
        if (const auto self = weak.lock()) self->timedOut();
    });
}

// Empties the block under the lock so that failure and time-out cannot both report. The explicit
// null is needed because a moved-from std::function is left in an unspecified state.
PhotoCaptureDelegate::ImageBlock PhotoCaptureDelegate::takeImageBlock() {
    std::lock_guard lock(m_);
    ImageBlock block = std::move(didFinishProcessingImageBlock_);
    didFinishProcessingImageBlock_ = nullptr;
    return block;
}

PhotoCaptureDelegate::Done PhotoCaptureDelegate::doneCallback() {
    // Holds the delegate until the consumer is done, as the block's owner would.
    auto self = shared_from_this();
    // The clean-up is moved out under the lock and called outside it, so calling done twice runs
    // it once, and the clean-up may use the accessors without deadlocking on the non-recursive
    // mutex.
    return [self] {
        std::function<void()> cleanup;
        {
            std::lock_guard lock(self->m_);
            cleanup = std::move(self->cleanupBlock_);
            self->cleanupBlock_ = nullptr;
        }
        if (cleanup) cleanup();
    };
}

// The block is taken out before the call, so it runs for the first capture callback only.
void PhotoCaptureDelegate::didCapturePhoto(const platform::capture::ResolvedPhotoSettings& settings) {
    std::function<void(const platform::capture::ResolvedPhotoSettings&)> block;
    {
        std::lock_guard lock(m_);
        block = std::move(didCapturePhotoBlock_);
        didCapturePhotoBlock_ = nullptr;
    }
    if (block) block(settings);
}

void PhotoCaptureDelegate::didFinishProcessingPhoto(const platform::capture::CapturePhoto& photo,
                                                    const std::optional<platform::Error>& error) {
    // Keeps the delegate alive until the queued work has run, even if its owner lets go in the
    // meantime.
    auto self = shared_from_this();
    queue_->async([self, photo, error] { self->finishProcessing(photo, error); });
}

void PhotoCaptureDelegate::finishProcessing(const platform::capture::CapturePhoto& photo,
                                            const std::optional<platform::Error>& error) {
    {
        std::lock_guard lock(m_);
        // The time-out runs on the same serial queue, so it has either finished already or is
        // stopped here before the image block is called.
        if (timer_) timer_->cancel();
        timer_.reset();
    }
    if (error) {
        WLog(QStringLiteral("PhotoCaptureDelegate didFinishProcessingPhoto ") + identifier_.toString(QUuid::WithoutBraces).toUpper() +
             QStringLiteral(": ERROR=") + error->localizedDescription());
        if (const ImageBlock block = takeImageBlock())
            block(std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, doneCallback());
        return;
    }
    const QVariantMap exif = photo.metadata.value(QStringLiteral("{Exif}")).toMap();
    const auto dimension = [&](const QString& key) -> std::optional<double> {
        const QVariant v = exif.value(key);
        // QVariant would convert a numeric string such as "4032" to a double, so strings are ruled
        // out explicitly.
        if (!v.isValid() || !v.canConvert<double>() || v.typeId() == QMetaType::QString) return std::nullopt;
        return v.toDouble();
    };
    const std::optional<double> x = dimension(QStringLiteral("PixelXDimension"));
    const std::optional<double> y = dimension(QStringLiteral("PixelYDimension"));
    // Rounded to three decimals for the log: 4032 by 3024 gives 1.333. With both dimensions
    // missing, 0/0 is NaN, which the log prints as "nan".
    const double ratio = std::round(x.value_or(0) / y.value_or(0) * 1000.0) / 1000.0;
    const auto camera = camera_.lock();
    const bool depthSupported = camera && camera->photoOutput()->isDepthDataDeliverySupported();
    WLog(QStringLiteral("PhotoCaptureDelegate didFinishProcessingPhoto(), isDepthDataSupported=") +
         (depthSupported ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", ") +
         QString::number(x.value_or(0)) + QLatin1Char('x') + QString::number(y.value_or(0)) + QStringLiteral(" ratio=") +
         (std::isnan(ratio) ? QStringLiteral("nan") : QString::number(ratio)));
    const QVariant orientation = photo.metadata.value(QStringLiteral("Orientation"));
    const bool hasOrientation = orientation.isValid() && orientation.canConvert<quint32>() && orientation.typeId() != QMetaType::QString;
    // Copied, not taken: the block stays set after a success and is emptied only by the failure
    // and time-out paths. Missing EXIF dimensions do not fail the photo; they are passed on as 0.
    ImageBlock block = didFinishProcessingImageBlock();
    if (block && !photo.image.isNull() && hasOrientation) {
        block(photo.image, photo.portraitEffectsMatte, QSizeF(x.value_or(0), y.value_or(0)), orientation.toUInt(), true,
              doneCallback());
        return;
    }
    WLog(QStringLiteral("PhotoCaptureDelegate didFinishProcessingPhoto: ERROR, no cgImage/orientation data or completionBlock"));
    if (const ImageBlock taken = takeImageBlock())
        taken(std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, doneCallback());
}

// The only path that passes false for the fifth argument; an error or an unusable photo passes
// true, because the output did answer.
void PhotoCaptureDelegate::timedOut() {
    WLog(QStringLiteral("PhotoCaptureDelegate: ERROR, timed out - didn't see didFinishProcessingPhoto"));
    if (const ImageBlock block = takeImageBlock())
        block(std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, doneCallback());
}

}  // namespace tolva
