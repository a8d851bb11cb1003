/*
 * Applies EXIF orientations to pixels and crops thumbnails to a picture's ratio. Rotation decodes
 * the JPEG, turns it with uprightImage() and encodes it anew; cropping looks up the ratio in the
 * metadata and cuts the thumbnail's short side to match, centred.
 */
#include "TarnwellCore/UtilityHelpers/TWLImageManipulationHelpers.h"

#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

namespace TarnwellCore {

namespace K = ImagePropertyKeys;

QImage TWLImageManipulationHelpers::uprightImage(const QImage& image, uint64_t o) {
    switch (o) {
    case 2: return image.mirrored(true, false);
    case 3: return image.transformed(QTransform().rotate(180));
    case 4: return image.mirrored(false, true);
    // Positive angles turn clockwise on screen, and the mirror comes second. For 5 the pixel at
    // (x, y) ends up at (y, x), a transpose; 7 does the same over the other diagonal.
    case 5: return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: return image.transformed(QTransform().rotate(90));
    case 7: return image.transformed(QTransform().rotate(-90)).mirrored(true, false);
    case 8: return image.transformed(QTransform().rotate(-90));
    default: return image;
    }
}

std::optional<QByteArray> TWLImageManipulationHelpers::imageDataByRotatingImageData(const QByteArray& bytes,
                                                                                    uint64_t rotation) {
    if (bytes.isNull()) return std::nullopt;
    // These bytes come back without a lossy re-encode, and also without a check that they decode.
    if (rotation <= 1 || rotation > 8) return bytes;
    QImage image = QImage::fromData(bytes, "JPEG");
    if (image.isNull() || (image.width() == 0 && image.height() == 0)) return std::nullopt;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "jpeg").write(uprightImage(image, rotation))) return std::nullopt;
    return out;
}

std::optional<QImage> TWLImageManipulationHelpers::cropMetadatalessThumbnail(const QImage& thumbnail,
                                                                             const QVariantMap& metadata) {
    quint64 w = metadata.value(QStringLiteral("RawPixelWidth")).toULongLong();
    quint64 h = metadata.value(QStringLiteral("RawPixelHeight")).toULongLong();
    // A source counts only when both its sides are nonzero; otherwise the next one is tried, and
    // 3:2 is the last resort.
    if (w == 0 || h == 0) {
        w = metadata.value(K::PixelWidth).toULongLong();
        h = metadata.value(K::PixelHeight).toULongLong();
    }
    if (w == 0 || h == 0) {
        const QVariantMap exif = metadata.value(K::ExifDictionary).toMap();
        w = exif.value(K::ExifPixelXDimension).toULongLong();
        h = exif.value(K::ExifPixelYDimension).toULongLong();
    }
    return cropMetadatalessThumbnailToPreRotationRatio(thumbnail, w != 0 && h != 0 ? double(w) / double(h) : 1.5);
}

std::optional<QImage> TWLImageManipulationHelpers::cropMetadatalessThumbnailToPreRotationRatio(const QImage& thumbnail,
                                                                                              double ratio) {
    if (thumbnail.isNull() || !(ratio > 0)) return std::nullopt;
    const int w = thumbnail.width(), h = thumbnail.height();
    const int longSide = std::max(w, h), shortSide = std::min(w, h);
    const double kept = double(longSide) / ratio;
    // The ratio is long side to short side. A 160x120 thumbnail at 1.5 keeps 106 rows starting at
    // row 7; at 1.2 it would need 133 rows, more than it has, so there is no crop. A ratio below 1
    // therefore gives none.
    if (kept > shortSide) return std::nullopt;
    const int k = int(kept);
    const int offset = (shortSide - k) >> 1;
    const QRect rect = w >= h ? QRect(0, offset, longSide, k) : QRect(offset, 0, k, longSide);
    return thumbnail.copy(rect);
}

}  // namespace TarnwellCore
