/*
 * Turns bitmaps and image recipes into JPEG bytes. A bitmap goes straight to encode with its
 * orientation as an EXIF tag; a recipe is size-checked, rendered and then encoded as upright. The
 * use case alone decides the quality, and a failure at any step reaches the caller as nullopt.
 */
#include "imaging/ImageProcessor.h"

#include "imaging/LogText.h"
#include "support/WLog.h"
#include "platform/imaging/ImageCodec.h"

namespace tolva {

using UseCase = ImageProcessor::JPGCompressionUseCase;

namespace {
// Both text conversions below read this table, so a new use case needs a row here and a larger
// count.
constexpr platform::CaseTextTable<UseCase, 9> useCaseTexts{{
    {UseCase::print, "print"},
    {UseCase::preview, "preview"},
    {UseCase::uploadCollage, "uploadCollage"},
    {UseCase::uploadPhoto, "uploadPhoto"},
    {UseCase::downloadedAssetResize, "downloadedAssetResize"},
    {UseCase::photoCapture, "photoCapture"},
    {UseCase::filterOptionsPreview, "filterOptionsPreview"},
    {UseCase::applyScene, "applyScene"},
    {UseCase::applyFilter, "applyFilter"},
}};

std::optional<QByteArray> encode(const QImage& bitmap, UseCase useCase, int exif) {
    if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) {
        WLog(QStringLiteral("ImageProcessor: refusing an image without pixels"));
        return std::nullopt;
    }
    platform::JpegOptions options;
    options.quality = ImageProcessor::jpgCompressionQuality(useCase);
    options.exifOrientation = exif;
    options.dpi = 144;
    return platform::encodeJpeg(bitmap, options);
}
}  // namespace

QString rawValue(UseCase useCase) { return platform::textForCase(useCaseTexts, useCase); }

std::optional<UseCase> fromRawValue(platform::RawTag<UseCase>, const QString& raw) {
    return platform::caseForText(useCaseTexts, raw);
}

double ImageProcessor::jpgCompressionQuality(JPGCompressionUseCase useCase) {
    // Uses not listed in the switch, such as print and photoCapture, keep full quality.
    double quality = 1.0;
    switch (useCase) {
    case UseCase::uploadCollage:
    case UseCase::uploadPhoto:
    case UseCase::downloadedAssetResize:
    case UseCase::filterOptionsPreview:
        quality = 0.8;
        break;
    default:
        break;
    }
    WLog(QStringLiteral("ImageProcessor jpgCompressionQuality useCase=") + rawValue(useCase) +
         QStringLiteral(" = ") + doubleDescription(quality));
    return quality;
}

std::optional<QByteArray> ImageProcessor::ciImageToJPGData(const platform::Image& image, JPGCompressionUseCase useCase) {
    // Checked before rendering, since an infinite recipe has no pixel size to render at.
    const QRectF e = image.extent();
    if (image.isInfinite() || image.isEmpty() || !platform::isAcceptableImageSize(e.width(), e.height())) {
        WLog(QStringLiteral("ImageProcessor: refusing an image without pixels"));
        return std::nullopt;
    }
    auto bitmap = image.render();
    if (!bitmap) return std::nullopt;
    return encode(*bitmap, useCase, 1);
}

std::optional<QByteArray> ImageProcessor::uiImageToJPGData(const OrientedImage& image, JPGCompressionUseCase useCase) {
    // A bitmap wins when both forms are present. Its pixels are not turned: with orientation left
    // they are written as stored and tagged EXIF 8. The recipe path does not read the orientation.
    if (image.bitmap) {
        auto bytes = encode(*image.bitmap, useCase, exifOrientation(image.orientation));
        if (!bytes) WLog(QStringLiteral("ImageProcessor uiImageToJPGData: ERROR on CGImageDestinationFinalize"));
        return bytes;
    }
    if (image.recipe) return ciImageToJPGData(*image.recipe, useCase);
    WLog(QStringLiteral("UIImage ciImageNonNil: neither ciImage nor cgImage were present"));
    return std::nullopt;
}

}  // namespace tolva
