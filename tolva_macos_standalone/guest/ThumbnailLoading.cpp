/*
 * Makes pictures for sticker and scene thumbnails and fetches a movie's first frame. A scene is
 * preferably shown with the running session's latest photo, cut out and composed over it; if any
 * step of that fails, the scene's plain picture is used. Session data is copied under the
 * session's lock and the lock released before the slow image work starts. Sizes come in as points
 * and are turned into pixels with the screen's scale.
 */
#include "guest/ThumbnailLoading.h"

#include "guestsession/GuestSession.h"
#include "imaging/ImageProcessor.h"
#include "imaging/LocalAssetSeam.h"
#include "imaging/StillCutOut.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/WLog.h"
#include "video/AssetImageGenerator.h"

#include <QImageReader>
#include <QPainter>
#include <cmath>

namespace tolva {

namespace {

// The picture of a file, upright; none when it is no picture.
std::optional<QImage> readPicture(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    QImageReader reader(url.toLocalFile());
    // Has to precede read(): it applies the orientation stored in the file, without which a photo
    // taken sideways would come out turned.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

// The picture redrawn `height` points high at the screen's scale.
std::optional<QImage> drawnAtHeight(const QImage& picture, double height) {
    // Written as !(height > 0) so that NaN is refused along with zero and negative heights;
    // infinity is caught by isfinite.
    if (!(height > 0) || picture.height() <= 0 || !std::isfinite(height)) return std::nullopt;
    const double scale = platform::ui::ScreenMetrics::scale();
    const double width = double(picture.width()) * height / double(picture.height());
    // A 400x200 picture at height 50 and scale 2 is 100 points wide and becomes 200x100 pixels. A
    // very narrow picture still gets one pixel.
    const QSize pixels(std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale))));
    if (pixels.width() > 16384 || pixels.height() > 16384) return std::nullopt;
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint(0, 0), pixels), picture);
    p.end();
    // Set only after painting, which works in plain pixels; from here on the picture measures
    // `height` points.
    out.setDevicePixelRatio(scale);
    return out;
}

// What a scene picture needs of the running session, copied under its lock:
// the main thread may replace the latest photo meanwhile.
struct GuestPhoto {
    // QImage shares its data until one side changes it, so this copy is cheap enough to make under
    // the lock and keeps its content when the session moves on.
    QImage photo;
    std::optional<ImageFilter::FilterType> look;
};

std::optional<GuestPhoto> latestGuestPhoto() {
    const auto session = Current::guestSession();
    if (!session) return std::nullopt;
    auto held = session->hold();
    std::optional<GuestPhoto> found;
    // The photo and the look are taken under the same lock, so they belong to the same moment. A
    // session without previews gives none.
    if (!session->previews.isEmpty()) found = GuestPhoto{session->previews.last().first, session->imageFilter};
    held.unlock();
    return found;
}

// Needs no photo, unlike latestGuestPhoto(). None can mean either no session or a session without
// a look.
std::optional<ImageFilter::FilterType> runningSessionLook() {
    const auto session = Current::guestSession();
    if (!session) return std::nullopt;
    auto held = session->hold();
    const auto look = session->imageFilter;
    held.unlock();
    return look;
}

// The guest cut out of the photo (reduced and with the look first) over the
// scene fitted to size·scale pixels; none at any failure.
std::optional<QImage> composedOverScene(const DudidEzorurScene& scene, const GuestPhoto& guest, QSizeF size) {
    const double scale = platform::ui::ScreenMetrics::scale();
    const QSizeF pixels(std::round(size.width() * scale), std::round(size.height() * scale));
    if (!platform::isAcceptableImageSize(pixels.width(), pixels.height())) return std::nullopt;
    // The look is passed explicitly, not read from the session again, so the photo and the scene
    // below get the same one even if the guest changes it meanwhile.
    const auto reduced = scaledFilteredCGImage(guest.photo, size.height(), guest.look);
    if (!reduced) return std::nullopt;
    const auto background = ImageProcessor::processScene(scene, guest.look, QRectF(QPointF(0, 0), pixels));
    if (!background) return std::nullopt;

    // The look is in the reduced photo already.
    ImageProcessor::CGImageInput input;
    input.cgImage = *reduced;
    input.cgImageOrientation = 1;
    input.createMaskData = true;
    input.jpgCompressionUseCase = ImageProcessor::JPGCompressionUseCase::preview;
    // The cut-out is shown, not stored: it is used as made, not encoded.
    const auto masked = stillCutOut(input);
    if (!masked || masked->isNull()) return std::nullopt;

    // Scaled to cover the scene, centred and cut to it.
    const auto composed = ImageProcessor::compositeOverScene(platform::Image(*masked), *background, std::nullopt);
    if (!composed) return std::nullopt;
    auto image = composed->render();
    if (!image || image->isNull()) return std::nullopt;
    // The result stays in plain pixels with ratio 1, whereas drawnAtHeight() marks its picture
    // with the screen's scale.
    image->setDevicePixelRatio(1);
    return image;
}

}  // namespace

// The context must hold the height in points as a double. Another type, even an integer, gives
// none instead of being converted.
std::optional<QImage> stickerThumbnail(const Sticker& sticker, const QVariant& context) {
    if (!context.isValid() || context.typeId() != QMetaType::Double) return std::nullopt;
    const auto picture = readPicture(sticker.localUrl);
    if (!picture) return std::nullopt;
    return drawnAtHeight(*picture, context.toDouble());
}

StickerThumbnailCacher::LoadBlock makeStickerLoadBlock() {
    return [](const Sticker& sticker, const QVariant& context) { return stickerThumbnail(sticker, context); };
}

// A 3000x2000 photo at height 100 and scale 2 has factor 0.1 and becomes 300x200 pixels. Reducing
// first means the look is worked out on few pixels. If the look yields nothing, the reduced photo
// is returned without it, but a look that cannot be rendered gives none.
std::optional<QImage> scaledFilteredCGImage(const QImage& image, double height,
                                            std::optional<ImageFilter::FilterType> look) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 || !(height > 0) || !std::isfinite(height))
        return std::nullopt;
    // s·height pixels high, whatever the image's own scale.
    const double factor = platform::ui::ScreenMetrics::scale() * height / double(image.height());
    const double w = std::max(1.0, std::round(image.width() * factor));
    const double h = std::max(1.0, std::round(image.height() * factor));
    if (!platform::isAcceptableImageSize(w, h)) return std::nullopt;
    QImage reduced = image.scaled(QSize(int(w), int(h)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    reduced.setDevicePixelRatio(1);
    if (look) {
        const auto looked = ImageFilter::apply(*look, platform::Image(reduced));
        if (looked && !looked->isEmpty()) {
            auto rendered = looked->render();
            if (!rendered || rendered->isNull()) return std::nullopt;
            reduced = *rendered;
            reduced.setDevicePixelRatio(1);
        }
    }
    return reduced;
}

// Uses the look the session has at the time of the call; composedOverScene() uses the other
// overload to stay with the look it copied.
std::optional<QImage> scaledFilteredCGImage(const QImage& image, double height) {
    return scaledFilteredCGImage(image, height, runningSessionLook());
}

// The scene's own picture must be on this machine even when the guest's photo could be used. The
// fallback follows only size.height(): its width comes from the picture's shape and may differ
// from size.width().
std::optional<QImage> sceneThumbnailImage(const DudidEzorurScene& scene, QSizeF size) {
    const auto url = LocalAssetSeam::localUrl(scene.storagePath);
    if (!url) return std::nullopt;
    if (const auto guest = latestGuestPhoto())
        if (auto composed = composedOverScene(scene, *guest, size)) return composed;
    const auto picture = readPicture(*url);
    if (!picture) return std::nullopt;
    return drawnAtHeight(*picture, size.height());
}

// The size is fixed when the block is made and the context is ignored, so another size needs
// another block.
SceneThumbnailCacher::LoadBlock makeSceneLoadBlock(QSizeF size) {
    return [size](const DudidEzorurScene& scene, const QVariant&) { return sceneThumbnailImage(scene, size); };
}

// Looks at the newest file only: a movie followed by a photo is not found. An empty list, another
// type or a remote address gives none.
std::optional<QUrl> latestMovieUrl(const std::shared_ptr<GuestSession>& session) {
    if (!session) return std::nullopt;
    auto held = session->hold();
    const GuestSessionFile::Ptr last = session->filesToUpload.empty() ? nullptr : session->filesToUpload.back();
    held.unlock();
    if (!last || last->mimeType != MimeType::mp4 || !last->url.isLocalFile()) return std::nullopt;
    return last->url;
}

// `prepare` runs in the generator's handler and `done` on the main queue, so heavy work belongs in
// `prepare`. An empty `prepare` passes the frame on unchanged. `done` gets none when there is no
// frame or `prepare` returns none.
void loadFirstMovieFrame(const QUrl& movie, std::function<std::optional<QImage>(const QImage&)> prepare,
                         std::function<void(std::optional<QImage>)> done) {
    const AssetImageGeneratorPtr generator = AssetImageGenerator::make(MovieAsset::url(movie));
    generator->appliesPreferredTrackTransform = true;
    // The handler holds the generator until its one frame is answered.
    generator->generateImagesAsynchronously(
        {platform::MediaTime::make(0, 600)},
        [generator, prepare = std::move(prepare), done = std::move(done)](
            platform::MediaTime, std::optional<QImage> frame, AssetImageGenerator::Result, std::optional<QString> error) {
            if (!frame) WLog(QStringLiteral("No first frame of the movie: ") + error.value_or(QString()));
            else if (prepare) frame = prepare(*frame);
            platform::DispatchQueue::main()->async([done, frame = std::move(frame)] { done(frame); });
        });
}

}  // namespace tolva
