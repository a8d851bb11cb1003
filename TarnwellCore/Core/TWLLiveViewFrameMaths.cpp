#include "TarnwellCore/Core/TWLLiveViewFrameMaths.h"

#include "platform/imaging/ImageCodec.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>
#include <turbojpeg.h>

#include <array>
#include <atomic>

namespace TarnwellCore {

namespace {

// One decompressor per thread: streamers decode on their own queues.
struct Decompressor {
    tjhandle handle = tjInitDecompress();
    Decompressor() = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor() {
        if (handle) tjDestroy(handle);
    }
};

Decompressor& decompressor() {
    thread_local Decompressor d;
    return d;
}

struct JPEGHeader {
    int width = 0, height = 0;
};

std::optional<JPEGHeader> readJPEGHeader(tjhandle handle, const QByteArray& data) {
    if (!handle || data.isEmpty()) return std::nullopt;
    JPEGHeader h;
    int subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(data.constData()), (unsigned long)data.size(),
                            &h.width, &h.height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    return h;
}

// Premultiplied ARGB32 in memory order; a JPEG is opaque, so straight BGRA
// (ARGB on big-endian) already is premultiplied.
constexpr QImage::Format frameFormat = QImage::Format_ARGB32_Premultiplied;
constexpr int frameTJFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRA : TJPF_ARGB;

// A frame's image, reused once no frame holds it any more. A host keeps the
// frame it shows and the one on its way: three buffers cover both and the next.
// The slot returned is this thread's own reference, the only one.
QImage* reusableImage(int width, int height) {
    thread_local std::array<QImage, 3> pool;
    for (QImage& image : pool) {
        if (image.width() == width && image.height() == height && image.isDetached()) {
            // The last holder's reads of the pixels come before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            return &image;
        }
    }
    QImage fresh(width, height, frameFormat);
    if (fresh.isNull()) return nullptr;
    QImage* slot = &pool[0];
    for (QImage& image : pool) {
        if (image.isNull() || image.isDetached()) {
            slot = &image;
            break;
        }
    }
    // Every buffer is held: the first one's holder keeps it, the slot takes the new one.
    *slot = std::move(fresh);
    return slot;
}

}  // namespace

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
    tjhandle handle = decompressor().handle;
    if (const auto header = readJPEGHeader(handle, data)) {
        if (!platform::isAcceptableImageSize(header->width, header->height)) return QImage();
        QImage* image = reusableImage(header->width, header->height);
        if (!image) return QImage();
        // bits() gives the image a new cache key, so a reused buffer never
        // passes for the picture it held before.
        const int rc = tjDecompress2(handle, reinterpret_cast<const unsigned char*>(data.constData()),
                                     (unsigned long)data.size(), image->bits(), header->width, int(image->bytesPerLine()),
                                     header->height, frameTJFormat, 0);
        // A warning (a truncated frame) still leaves a picture, as before.
        if (rc == 0 || tjGetErrorCode(handle) == TJERR_WARNING) return *image;
    }
    // What libturbojpeg does not convert (CMYK) goes through Qt.
    QImage image = QImage::fromData(data, "JPEG");
    if (image.isNull()) return image;
    return image.convertToFormat(frameFormat);
}

QImage TWLLiveViewFrameMaths::croppedWithoutCopy(const QImage& image, const QRect& rect) {
    const QRect r = rect.intersected(image.rect());
    if (r.isEmpty()) return QImage();
    if (r == image.rect()) return image;
    if (image.depth() != 32) return image.copy(r);
    // The view keeps its source alive; the source's buffer is reused only
    // after every view of it is gone.
    auto* source = new QImage(image);
    const uchar* first = source->constBits() + qsizetype(r.y()) * source->bytesPerLine() + qsizetype(r.x()) * 4;
    return QImage(first, r.width(), r.height(), source->bytesPerLine(), source->format(),
                  [](void* info) { delete static_cast<QImage*>(info); }, source);
}

QSizeF TWLLiveViewFrameMaths::imageSizeFromJPGData(const QByteArray& data) {
    if (const auto header = readJPEGHeader(decompressor().handle, data)) return QSizeF(header->width, header->height);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&buffer).size();
    return size.isValid() ? QSizeF(size) : QSizeF(0, 0);
}

}  // namespace TarnwellCore
