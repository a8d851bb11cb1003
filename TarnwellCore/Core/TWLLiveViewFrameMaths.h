#pragma once
// The state and geometry every live-view frame shares; vendor frames fill it
// from their own wire formats. Not synchronised: a frame is filled before it
// is delivered and not changed afterwards.

#include "TarnwellCore/Core/TWLCameraLiveViewFrame.h"

#include <optional>

namespace TarnwellCore {

class TWLLiveViewFrameMaths : public TWLCameraLiveViewFrame {
public:
    QDateTime dateProduced() const override { return dateProduced_; }
    QList<double> brightnessHistogramPlane() const override { return brightnessHistogramPlane_; }
    QList<double> redHistogramPlane() const override { return redHistogramPlane_; }
    QList<double> greenHistogramPlane() const override { return greenHistogramPlane_; }
    QList<double> blueHistogramPlane() const override { return blueHistogramPlane_; }
    TWLUniversalOrientation orientation() const override { return orientation_; }
    double rollAngle() const override { return rollAngle_; }
    QByteArray rawPixelData() const override { return rawPixelData_; }
    TWLLiveViewFramePixelFormat rawPixelFormat() const override { return rawPixelFormat_; }
    TWLVideoFormatDescription rawPixelFormatDescription() const override { return rawPixelFormatDescription_; }
    QSizeF rawPixelSize() const override { return rawPixelSize_; }
    QRectF rawPixelCropRect() const override { return rawPixelCropRect_; }
    QImage image() const override { return image_; }
    QSizeF naturalImageSize() const override { return naturalImageSize_; }
    bool requiresImageResizeToAvoidDistortion() const override { return requiresImageResizeToAvoidDistortion_; }
    QSizeF aspect() const override { return aspect_; }
    QList<std::shared_ptr<TWLCameraLiveViewAFArea>> afAreas() const override { return afAreas_; }
    QRectF zoomPreviewRect() const override { return zoomPreviewRect_; }
    QSizeF minimumCropSize() const override { return minimumCropSize_; }
    QRectF imageFrameInAspect() const override { return imageFrameInAspect_; }
    bool isZoomedIn() const override { return isZoomedIn_; }

    // Null rectangle / (0, 0) when imageFrameInAspect is the zero rectangle.
    QRectF translateSubRectOfAspect(const QRectF& subRect, const QRectF& rect) const override;
    QPointF translatePointInAspect(const QPointF& point, const QRectF& rect) const override;
    QPointF pointInAspectTranslatedFromPoint(const QPointF& point, const QRectF& rect) const override;
    std::shared_ptr<TWLCameraLiveViewFrame> copy() const override;
    // Areas and geometry equal, and the very same image (shared data, not equal pixels).
    bool isEqual(const TWLCameraLiveViewFrame& other) const;

    static std::optional<TWLVideoFormatDescription> createFormatDescriptionForJPEGImageOfSize(QSizeF size);
    static std::optional<TWLVideoFormatDescription> createFormatDescriptionForFormat(uint32_t codec, QSizeF size);
    // Decoded now, so that the host draws without decoding; null when no JPEG.
    // Premultiplied ARGB32, decoded straight into a buffer of this thread that
    // is reused once no earlier frame's image holds it.
    static QImage nonLazyImageFromJPGData(const QByteArray& data);
    // The part of `image` inside `rect`, sharing its pixels (no copy for
    // 32-bit images); null when they do not meet.
    static QImage croppedWithoutCopy(const QImage& image, const QRect& rect);
    static QSizeF imageSizeFromJPGData(const QByteArray& data);

    QDateTime dateProduced_;
    QList<double> brightnessHistogramPlane_, redHistogramPlane_, greenHistogramPlane_, blueHistogramPlane_;
    TWLUniversalOrientation orientation_ = TWLUniversalOrientation::Landscape;
    double rollAngle_ = 0;
    QSizeF rawPixelSize_;
    QRectF rawPixelCropRect_;
    QSizeF naturalImageSize_;
    bool requiresImageResizeToAvoidDistortion_ = false;
    QImage image_;
    QByteArray rawPixelData_;
    TWLVideoFormatDescription rawPixelFormatDescription_;
    TWLLiveViewFramePixelFormat rawPixelFormat_ = TWLLiveViewFramePixelFormat::JPEG;
    QSizeF aspect_;
    QList<std::shared_ptr<TWLCameraLiveViewAFArea>> afAreas_;
    QRectF zoomPreviewRect_;
    QSizeF minimumCropSize_;
    QRectF imageFrameInAspect_;
    bool isZoomedIn_ = false;
    QPointF zoomRectOffset_;

protected:
    virtual std::shared_ptr<TWLLiveViewFrameMaths> makeEmpty() const { return std::make_shared<TWLLiveViewFrameMaths>(); }
};

}  // namespace TarnwellCore
