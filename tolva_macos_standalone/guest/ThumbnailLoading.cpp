#include "guest/ThumbnailLoading.h"

#include "guestsession/GuestSession.h"
#include "imaging/ImageProcessor.h"
#include "imaging/LocalAssetSeam.h"
#include "imaging/PersonMatteProvider.h"
#include "imaging/SceneCrop.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"

#include <QImageReader>
#include <QPainter>
#include <cmath>

namespace tolva {

namespace {

// The picture of a file, upright; none when it is no picture.
std::optional<QImage> readPicture(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    QImageReader reader(url.toLocalFile());
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

// The picture redrawn `height` points high at the screen's scale.
std::optional<QImage> drawnAtHeight(const QImage& picture, double height) {
    if (!(height > 0) || picture.height() <= 0 || !std::isfinite(height)) return std::nullopt;
    const double scale = platform::ui::ScreenMetrics::scale();
    const double width = double(picture.width()) * height / double(picture.height());
    const QSize pixels(std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale))));
    if (pixels.width() > 16384 || pixels.height() > 16384) return std::nullopt;
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint(0, 0), pixels), picture);
    p.end();
    out.setDevicePixelRatio(scale);
    return out;
}

// The latest photo of the running session, read under the session's lock.
std::optional<QImage> latestGuestPhoto() {
    const auto session = Current::guestSession();
    if (!session) return std::nullopt;
    session->semaphore.wait();
    std::optional<QImage> photo;
    if (!session->previews.isEmpty()) photo = session->previews.last().first;
    session->semaphore.signal();
    return photo;
}

std::optional<QImage> composedOverScene(const DudidEzorurScene& scene, const QImage& photo, QSizeF size) {
    const double scale = platform::ui::ScreenMetrics::scale();
    const QSizeF pixels(size.width() * scale, size.height() * scale);
    if (!(pixels.width() > 0) || !(pixels.height() > 0) || photo.isNull()) return std::nullopt;
    const auto provider = personMatteProvider();
    if (!provider) return std::nullopt;
    const QImage scaledPhoto = photo.scaledToHeight(std::max(1, int(std::lround(pixels.height()))), Qt::SmoothTransformation)
                                   .convertToFormat(QImage::Format_ARGB32);
    const auto matte = provider(scaledPhoto, PersonSegmentationQuality::balanced);
    if (!matte || matte->size() != scaledPhoto.size()) return std::nullopt;
    QImage subject = scaledPhoto;
    subject.setAlphaChannel(matte->convertToFormat(QImage::Format_Grayscale8));
    const auto background = ImageProcessor::processScene(scene, std::nullopt, QRectF(QPointF(0, 0), pixels));
    if (!background) return std::nullopt;
    const auto composed = ImageProcessor::compositeOverScene(platform::Image(subject), *background, sceneCrop(scene));
    if (!composed) return std::nullopt;
    auto image = composed->render();
    if (!image || image->isNull()) return std::nullopt;
    image->setDevicePixelRatio(scale);
    return image;
}

}  // namespace

std::optional<QImage> stickerThumbnail(const Sticker& sticker, const QVariant& context) {
    if (!context.isValid() || context.typeId() != QMetaType::Double) return std::nullopt;
    const auto picture = readPicture(sticker.localUrl);
    if (!picture) return std::nullopt;
    return drawnAtHeight(*picture, context.toDouble());
}

StickerThumbnailCacher::LoadBlock makeStickerLoadBlock() {
    return [](const Sticker& sticker, const QVariant& context) { return stickerThumbnail(sticker, context); };
}

std::optional<QImage> sceneThumbnailImage(const DudidEzorurScene& scene, QSizeF size) {
    const auto url = LocalAssetSeam::localUrl(scene.storagePath);
    if (!url) return std::nullopt;
    if (const auto photo = latestGuestPhoto())
        if (auto composed = composedOverScene(scene, *photo, size)) return composed;
    const auto picture = readPicture(*url);
    if (!picture) return std::nullopt;
    return drawnAtHeight(*picture, size.height());
}

SceneThumbnailCacher::LoadBlock makeSceneLoadBlock(QSizeF size) {
    return [size](const DudidEzorurScene& scene, const QVariant&) { return sceneThumbnailImage(scene, size); };
}

}  // namespace tolva
