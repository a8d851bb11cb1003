// The picture of each layer at its slot size, and the template image cache.
#include "imaging/LayerRenderer.h"
#include "platform/imaging/ImageCodec.h"
#include "support/WLog.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <cmath>

namespace tolva {

using Behavior = LayerResizingBehavior;

namespace {

// What mediaPicture resolves a medium to. The vImage and uiImageRenderer methods resample the
// bitmap; without one, the image can only be scaled by transform.
struct Source {
    platform::Image image;
    std::optional<QImage> bitmap;  // the backing bitmap, when there is one
};

// A URL that is not a local file gives an empty path, so the open fails and the result is none. An
// empty file that opens gives an empty array instead, and it is the decoders that turn it down.
std::optional<QByteArray> readFile(const QUrl& url) {
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// A bitmap decoded no larger than the behaviour's target needs.
std::optional<QImage> decodeFor(const QByteArray& bytes, Behavior behavior, const QSizeF& slot) {
    // Stays an invalid QSize, meaning no size hint, when the stored size cannot be read or the
    // target is empty. Otherwise the target is rounded up so the decoded bitmap need not be
    // enlarged afterwards: 3000 x 2000 fitted into 1000 x 1000 targets 1000 x 666.67 and asks for
    // 1000 x 667.
    QSize atLeast;
    if (auto stored = platform::encodedImageSize(bytes)) {
        const QSizeF target = LayerRenderer::scaledBitmapSize(*stored, behavior, slot);
        if (target.width() > 0 && target.height() > 0)
            atLeast = QSize(int(std::ceil(target.width())), int(std::ceil(target.height())));
    }
    auto decoded = platform::decodeImage(bytes, platform::maxImagePixels, atLeast);
    if (!decoded || decoded->bitmap.isNull()) return std::nullopt;
    return decoded->bitmap;
}

// A picture straight from the bytes: the platform codec, else any reader Qt
// has (the JPEG codec turns no CMYK picture into RGB; Qt's reader does).
std::optional<platform::Image> imageFromBytes(const QByteArray& bytes) {
    if (auto decoded = platform::decodeImage(bytes); decoded && !decoded->bitmap.isNull())
        return platform::Image(decoded->bitmap);
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    // The size is asked for before read(), so an oversized picture is refused before its pixels
    // are decoded. A format whose reader cannot tell the size up front is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || !platform::isAcceptableImageSize(size.width(), size.height())) return std::nullopt;
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return platform::Image(image);
}

// The redraw of a bitmap at (w, h): stretched, fitted or filled, centred.
std::optional<platform::Image> rendererResized(const QImage& bitmap, Behavior behavior, const QSizeF& slot) {
    const int w = int(std::lround(slot.width())), h = int(std::lround(slot.height()));
    if (bitmap.isNull() || !platform::isAcceptableImageSize(w, h)) return std::nullopt;
    QImage canvas(w, h, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return std::nullopt;
    canvas.fill(Qt::transparent);
    // The whole canvas is the target for behaviours other than fit and fill, which stretches the
    // bitmap. For 400 x 300 on 200 x 200, fit takes s = 0.5 and draws 200 x 150 at (0, 25); fill
    // takes s = 0.667 and draws 266.7 x 200 at (-33.3, 0), where the canvas clips the overhang.
    // Unlike scaledBitmap, the result therefore has the slot's size even for fill.
    QRectF target(0, 0, w, h);
    if (behavior == Behavior::scaleAspectFit || behavior == Behavior::scaleAspectFill) {
        const double sx = w / double(bitmap.width()), sy = h / double(bitmap.height());
        const double s = behavior == Behavior::scaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        const QSizeF drawn(bitmap.width() * s, bitmap.height() * s);
        target = QRectF(QPointF((w - drawn.width()) / 2, (h - drawn.height()) / 2), drawn);
    }
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, bitmap);
    // The painter has to let go of the canvas before it is passed on, because QImage makes a deep
    // copy of a bitmap that is still being painted.
    p.end();
    return platform::Image(canvas);
}

// Finiteness is tested first because NaN would slip through a plain comparison with the limit, and
// the later rounding to int has no meaningful result for it. The area is computed in double, so it
// cannot overflow as an int product could. A zero side passes.
bool usableSlot(const QSizeF& slot) {
    return std::isfinite(slot.width()) && std::isfinite(slot.height()) && slot.width() >= 0 && slot.height() >= 0 &&
           slot.width() * slot.height() <= double(platform::maxImagePixels);
}

}  // namespace

// Gives the unrounded target size, which decodeFor and scaledBitmap both use so that decoding and
// scaling agree. Behaviours other than fit and fill get the slot size itself.
QSizeF LayerRenderer::scaledBitmapSize(QSize bitmap, Behavior behavior, const QSizeF& size) {
    const double wb = bitmap.width(), hb = bitmap.height(), w = size.width(), h = size.height();
    switch (behavior) {
    case Behavior::scaleAspectFit:
        // The side with the larger bitmap-to-slot ratio limits the fit. For 400 x 300 in 200 x
        // 200, 1.5 < 2, so the width is pinned to 200 and the height becomes 200 / 400 * 300 =
        // 150. An empty slot or bitmap falls through to the slot size.
        if (w > 0 && h > 0 && wb >= 1 && hb >= 1) return hb / h < wb / w ? QSizeF(w, w / wb * hb) : QSizeF(h / hb * wb, h);
        return size;
    case Behavior::scaleAspectFill:
        if (wb >= 1 && hb >= 1 && w > 0 && h > 0) {
            // The larger factor covers both sides: 400 x 300 in 200 x 200 gives max(0.5, 0.667),
            // so 266.7 x 200. The overhang stays in the result and is cropped by renderToCIImage.
            const double s = std::max(w / wb, h / hb);
            return {wb * s, hb * s};
        }
        return {wb, hb};
    default:
        return size;
    }
}

std::optional<platform::Image> LayerRenderer::scaledBitmap(const QImage& bitmap, Behavior behavior, const QSizeF& size) {
    if (bitmap.isNull()) return std::nullopt;
    const QSizeF target = scaledBitmapSize(bitmap.size(), behavior, size);
    const int tw = int(std::lround(target.width())), th = int(std::lround(target.height()));
    // The limit on the slot does not bound a fill target: a 10000 x 10 bitmap filling 1000 x 1000
    // would need 1000000 x 1000. The check has to come before the allocation in scaled().
    if (!platform::isAcceptableImageSize(tw, th)) return std::nullopt;
    if (QSize(tw, th) == bitmap.size()) return platform::Image(bitmap);
    // The proportions are already settled in tw and th, so Qt must hit exactly that size and not
    // fit the bitmap a second time.
    const QImage scaled = bitmap.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) return std::nullopt;
    return platform::Image(scaled);
}

// Scales without cropping or centring, so the result may be smaller or larger than size. An empty
// extent is returned untouched, which also avoids dividing by zero, and behaviour none keeps the
// natural size.
platform::Image LayerRenderer::scaledByAffineTransform(const platform::Image& image, Behavior behavior,
                                                       const QSizeF& size) {
    const QRectF e = image.extent();
    if (e.width() <= 0 || e.height() <= 0) return image;
    const double sx = size.width() / e.width(), sy = size.height() / e.height();
    switch (behavior) {
    case Behavior::scaleToFill:
        return image.scaled(sx, sy);
    case Behavior::scaleAspectFit:
        return image.scaled(std::min(sx, sy), std::min(sx, sy));
    case Behavior::scaleAspectFill:
        return image.scaled(std::max(sx, sy), std::max(sx, sy));
    default:
        return image;
    }
}

std::optional<platform::Image> LayerRenderer::photoPicture(const QUrl& url, Behavior behavior, ResizeMethod method,
                                                           const QSizeF& slot) {
    {
        // The lock covers just the scan, so a slow decode does not hold up other threads. The
        // resize method is not part of the key: a picture made by one method also answers a
        // request for another. The file is not looked at again on a hit.
        std::lock_guard lock(cacheMutex_);
        for (const auto& entry : photoCache_)
            if (entry.size == slot && entry.url == url && entry.resizingBehavior == behavior) return entry.image;
    }
    // Decoding happens outside the lock; two threads may both add an entry.
    std::optional<platform::Image> picture;
    const auto bytes = readFile(url);
    if (behavior != Behavior::none && bytes) {
        switch (method) {
        case ResizeMethod::vImage:
            if (auto bitmap = decodeFor(*bytes, behavior, slot)) picture = scaledBitmap(*bitmap, behavior, slot);
            break;
        case ResizeMethod::ciImageAffineTransform:
            if (auto image = imageFromBytes(*bytes)) picture = scaledByAffineTransform(*image, behavior, slot);
            break;
        case ResizeMethod::uiImageRenderer:
            if (auto decoded = platform::decodeImage(*bytes)) picture = rendererResized(decoded->bitmap, behavior, slot);
            break;
        }
    }
    // Reached for behaviour none, which skips the switch, and when the chosen method gave nothing.
    // A picture that only Qt's reader can decode thus still comes through, scaled by transform.
    if (!picture && bytes)
        if (auto image = imageFromBytes(*bytes)) picture = scaledByAffineTransform(*image, behavior, slot);
    // Failures are not cached, so the next request reads the file again.
    if (!picture) return std::nullopt;
    std::lock_guard lock(cacheMutex_);
    // Bounded: the oldest entry goes when a long run has seen many templates.
    if (photoCache_.size() >= maxCachedImages) photoCache_.erase(photoCache_.begin());
    photoCache_.push_back(CachedImageLayer{url, *picture, slot, behavior});
    return picture;
}

std::optional<platform::Image> LayerRenderer::mediaPicture(const MediaDataContainer& media, Behavior behavior,
                                                           ResizeMethod method, const QSizeF& slot) {
    // Presence picks the field, not whether it is usable: a cgImage that is set but null, or data
    // that does not decode, ends in none without trying the fields after it.
    std::optional<Source> source;
    if (media.image) {
        source = Source{*media.image, std::nullopt};
    } else if (media.cgImage) {
        if (!media.cgImage->isNull()) source = Source{platform::Image(*media.cgImage), *media.cgImage};
    } else if (media.data) {
        if (method == ResizeMethod::vImage) {
            if (auto bitmap = decodeFor(*media.data, behavior, slot)) source = Source{platform::Image(*bitmap), *bitmap};
            else if (auto image = imageFromBytes(*media.data)) source = Source{*image, std::nullopt};
        } else if (auto image = imageFromBytes(*media.data)) {
            source = Source{*image, std::nullopt};  // no backing bitmap: scaled by transform
        }
    } else if (media.uiImage && !media.uiImage->isNull()) {
        source = Source{platform::Image(*media.uiImage), *media.uiImage};
    }
    if (!source) return std::nullopt;

    std::optional<platform::Image> picture;
    if (behavior != Behavior::none && source->bitmap) {
        if (method == ResizeMethod::vImage) picture = scaledBitmap(*source->bitmap, behavior, slot);
        else if (method == ResizeMethod::uiImageRenderer) picture = rendererResized(*source->bitmap, behavior, slot);
    }
    // Also catches a bitmap method that failed, so a medium that could be decoded still yields a
    // picture.
    if (!picture) picture = scaledByAffineTransform(source->image, behavior, slot);
    if (media.mirror) {
        // The flip sends x to -x, and the shift by the width brings the picture back to start at
        // 0: at width 200, x = 50 goes to -50 and then to 150. The width is taken after scaling,
        // and the extent is expected to start at x = 0.
        const double width = picture->extent().width();
        picture = picture->scaled(-1, 1).translated(width, 0);
    }
    return picture;
}

std::optional<platform::Image> LayerRenderer::generateCIImageFromLayer(const LayerContainer& layer,
                                                                       const MediaDataContainer* media,
                                                                       const QHash<QString, QUrl>& photoUrls,
                                                                       Behavior behavior, ResizeMethod resizeMethod,
                                                                       const QSizeF& slot) {
    if (!usableSlot(slot)) return std::nullopt;
    if (const auto* color = layer.as<ColorLayer>())
        return platform::Image::color(color->color.value()).cropped(QRectF(QPointF(0, 0), slot));
    if (const auto* photo = layer.as<PhotoLayer>()) {
        // renderToCIImage gives up before drawing when a photo has no local URL, so this guards
        // direct callers.
        if (!photo->storagePath || !photoUrls.contains(*photo->storagePath)) {
            WLog(QStringLiteral("LayerRenderer ERROR: could not load storagePath->localUrl, or into ciImage, for PhotoLayer"));
            return std::nullopt;
        }
        return photoPicture(photoUrls.value(*photo->storagePath), behavior, resizeMethod, slot);
    }
    // A media layer without a medium and the remaining layer types give none without a log line
    // here; renderToCIImage logs the failure and goes on.
    if (layer.as<MediaLayer>() && media) return mediaPicture(*media, behavior, resizeMethod, slot);
    return std::nullopt;
}

// A photoPicture call that is still decoding can add its entry after this returns.
void LayerRenderer::clearCache() {
    std::lock_guard lock(cacheMutex_);
    photoCache_.clear();
}

int LayerRenderer::cachedImageCount() const {
    std::lock_guard lock(cacheMutex_);
    return int(photoCache_.size());
}

}  // namespace tolva
