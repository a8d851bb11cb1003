#pragma once
// Turning JPEG data by an EXIF orientation, and cropping thumbnails that
// come without metadata to the picture's ratio.

#include <QByteArray>
#include <QImage>
#include <QVariantMap>
#include <optional>

namespace TarnwellCore {

class TWLImageManipulationHelpers {
public:
    // 0 and 1 give the input; mirrored orientations (2, 4, 5, 7) get their
    // mirror and turn; values above 8 give the input. None when undecodable.
    static std::optional<QByteArray> imageDataByRotatingImageData(const QByteArray& bytes, uint64_t rotation);
    // The transform that makes a picture stored with this EXIF orientation upright.
    static QImage uprightImage(const QImage& image, uint64_t exifOrientation);
    static std::optional<QImage> cropMetadatalessThumbnail(const QImage& thumbnail, const QVariantMap& metadata);
    static std::optional<QImage> cropMetadatalessThumbnailToPreRotationRatio(const QImage& thumbnail, double ratio);
};

}  // namespace TarnwellCore
