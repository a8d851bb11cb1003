/*
 * Encodes one bitmap as JPEG, PNG or HEIC by its type identifier; HEIC depends on what the
 * platform can write, and a type that matches no branch ends as none.
 */
#include "imaging/BitmapEncoding.h"

#include "platform/imaging/ImageCodec.h"

namespace tolva {

bool canEncodeType(const QString& type) {
    if (type == QLatin1String(heicTypeIdentifier)) return platform::canEncodeHeic();
    return type == QLatin1String(jpegTypeIdentifier) || type == QLatin1String(pngTypeIdentifier);
}

std::optional<QByteArray> encodedData(const QImage& bitmap, const QString& type, std::optional<quint32> orientation,
                                      bool hasAlpha, double quality) {
    if (bitmap.isNull()) return std::nullopt;
    if (type == QLatin1String(jpegTypeIdentifier)) {
        platform::JpegOptions options;
        options.quality = quality;
        // Capped while still unsigned: 4294967295 becomes 255, where a plain conversion to int
        // would give -1.
        if (orientation) options.exifOrientation = int(std::min<quint32>(*orientation, 255));
        return platform::encodeJpeg(bitmap, options);
    }
    // Without hasAlpha the pixels go through RGB32, so no transparency reaches the PNG.
    if (type == QLatin1String(pngTypeIdentifier))
        return platform::encodePng(hasAlpha ? bitmap : bitmap.convertToFormat(QImage::Format_RGB32));
    // HEIC is written upright only; the orientation argument is for JPEG.
    if (type == QLatin1String(heicTypeIdentifier) && platform::canEncodeHeic())
        return platform::encodeHeic(bitmap, quality, hasAlpha);
    return std::nullopt;
}

}  // namespace tolva
