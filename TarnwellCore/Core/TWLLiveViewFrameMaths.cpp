#include "TarnwellCore/Core/TWLLiveViewFrameMaths.h"

#include <QBuffer>
#include <QImageReader>

namespace TarnwellCore {

QRectF TWLLiveViewFrameMaths::translateSubRectOfAspect(const QRectF& r, const QRectF& t) const {
    const QRectF& f = imageFrameInAspect_;
    if (f == QRectF()) return QRectF();
    const double sx = t.width() / f.width(), sy = t.height() / f.height();
    return QRectF((r.x() - f.x()) * sx + t.x(), (r.y() - f.y()) * sy + t.y(), r.width() * sx, r.height() * sy);
}

QPointF TWLLiveViewFrameMaths::translatePointInAspect(const QPointF& p, const QRectF& t) const {
    const QRectF& f = imageFrameInAspect_;
    if (f == QRectF()) return QPointF(0, 0);
    const double sx = t.width() / f.width(), sy = t.height() / f.height();
    return QPointF((p.x() - f.x()) * sx + t.x(), (p.y() - f.y()) * sy + t.y());
}

QPointF TWLLiveViewFrameMaths::pointInAspectTranslatedFromPoint(const QPointF& q, const QRectF& t) const {
    const QRectF& f = imageFrameInAspect_;
    if (f == QRectF()) return QPointF(0, 0);
    const double sx = t.width() / f.width(), sy = t.height() / f.height();
    return QPointF((q.x() - t.x()) / sx + f.x(), (q.y() - t.y()) / sy + f.y());
}

std::shared_ptr<TWLCameraLiveViewFrame> TWLLiveViewFrameMaths::copy() const {
    auto c = makeEmpty();
    static_cast<TWLLiveViewFrameMaths&>(*c) = *this;
    return c;
}

bool TWLLiveViewFrameMaths::isEqual(const TWLCameraLiveViewFrame& other) const {
    const auto areas = other.afAreas();
    if (areas.size() != afAreas_.size()) return false;
    for (qsizetype i = 0; i < areas.size(); ++i) {
        const auto& a = areas[i];
        const auto& b = afAreas_[i];
        if (a != b && (!a || !b || a->rect() != b->rect() || a->focused() != b->focused() || a->active() != b->active()))
            return false;
    }
    return other.zoomPreviewRect() == zoomPreviewRect_ && other.aspect() == aspect_ &&
           other.imageFrameInAspect() == imageFrameInAspect_ && other.naturalImageSize() == naturalImageSize_ &&
           other.isZoomedIn() == isZoomedIn_ && other.image().constBits() == image_.constBits() &&
           other.image().cacheKey() == image_.cacheKey();
}

std::optional<TWLVideoFormatDescription> TWLLiveViewFrameMaths::createFormatDescriptionForJPEGImageOfSize(QSizeF size) {
    return createFormatDescriptionForFormat(TWLVideoFormatDescription::CodecJPEG, size);
}

std::optional<TWLVideoFormatDescription> TWLLiveViewFrameMaths::createFormatDescriptionForFormat(uint32_t codec, QSizeF size) {
    if (!(size.width() >= 0 && size.height() >= 0 && size.width() <= INT32_MAX && size.height() <= INT32_MAX))
        return std::nullopt;
    return TWLVideoFormatDescription{codec, int32_t(size.width()), int32_t(size.height())};
}

QImage TWLLiveViewFrameMaths::nonLazyImageFromJPGData(const QByteArray& data) {
    QImage image = QImage::fromData(data, "JPEG");
    if (image.isNull()) return image;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QSizeF TWLLiveViewFrameMaths::imageSizeFromJPGData(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&buffer).size();
    return size.isValid() ? QSizeF(size) : QSizeF(0, 0);
}

}  // namespace TarnwellCore
