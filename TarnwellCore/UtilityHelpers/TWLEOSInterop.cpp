/*
 * Turns image bytes into a size-capped JPEG preview and decodes the result once more, so callers
 * get either a readable picture or nothing.
 */
#include "TarnwellCore/UtilityHelpers/TWLEOSInterop.h"

#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"

#include <QImage>

namespace TarnwellCore {

std::optional<QByteArray> TWLEOSInterop::createJpegData(const QByteArray& bytes) {
    const auto jpeg = ImageHelpers::generatePreviewDataFromImageData(bytes, UTI::heic, 4000);
    if (!jpeg || QImage::fromData(*jpeg).isNull()) return std::nullopt;
    return jpeg;
}

}  // namespace TarnwellCore
