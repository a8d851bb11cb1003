#pragma once
// Image files from cameras: type identifiers (UTIs) from names and PTP
// object formats, metadata, capture dates, and JPEG previews of any size
// from JPEG, HEIF, TIFF, RAW (embedded JPEG) and CR3 data.

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace TarnwellCore {

namespace UTI {
inline constexpr char jpeg[] = "public.jpeg";
inline constexpr char tiff[] = "public.tiff";
inline constexpr char png[] = "public.png";
inline constexpr char heic[] = "public.heic";
inline constexpr char rawImage[] = "public.camera-raw-image";
inline constexpr char data[] = "public.data";
inline constexpr char image[] = "public.image";
inline constexpr char movie[] = "public.movie";
}  // namespace UTI

class ImageHelpers {
public:
    static QString utiForFileName(const QString& fileName);
    static QString detailedUTIForFileName(const QString& fileName);
    // "JPG", "TIF", "PNG", "HEIC", or the upper-case vendor RAW extension; none otherwise.
    static std::optional<QString> fileNameExtensionForUTI(const QString& uti);
    // Whether the candidate conforms to the parent; false for unknown identifiers.
    static bool utiConformsTo(const QString& parent, const QString& candidate);
    static std::optional<QByteArray> findFirstChildJPEGInImageFragment(const QByteArray& bytes);
    // The longest side of the preview is targetSize when above 1, else half the picture's.
    static std::optional<QByteArray> generatePreviewDataFromImageData(const QByteArray& bytes, const QString& imageType,
                                                                      double targetSize);
    static std::optional<QVariantMap> rawMetadataFromImageData(const QByteArray& bytes, const QString& type);
    static std::optional<QDateTime> metadataDateStringToDate(const QVariant& value);
    static std::optional<QDateTime> captureDateFromRawMetadata(const QVariantMap& metadata);
    static QString imageTypeForObjectFormat(uint16_t objectFormat, int64_t cameraFamily);
    static uint16_t objectFormatForFileName(const std::optional<QString>& fileName);

    // HEIF/HEIC bytes decoded to an image (primary image), or a null image.
    static QImage decodeHEIF(const QByteArray& bytes);
    static bool looksLikeHEIF(const QByteArray& bytes);
};

}  // namespace TarnwellCore
