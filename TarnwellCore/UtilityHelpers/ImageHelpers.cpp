/*
 * Maps file names and PTP format codes to type identifiers, and gets metadata and JPEG previews
 * out of camera image bytes. The type lookups rest on two static tables, one from extension to
 * vendor RAW type and one from type to parent type. A preview starts with the metadata, which
 * gives the picture's size; if none is found, an embedded JPEG takes the place of the input and is
 * measured in turn. The chosen bytes are then decoded at reduced size, encoded as JPEG and given
 * the metadata again. HEIF input goes through libheif, other input through Qt's image readers.
 */
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"

#include "TarnwellCore/UtilityHelpers/CR3Parser.h"
#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"
#include "TarnwellCore/UtilityHelpers/TWLImageManipulationHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLImageMetadataWritingHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QTimeZone>

#include <libheif/heif.h>

namespace TarnwellCore {

namespace K = ImagePropertyKeys;

namespace {

// Vendor RAW types by extension.
const QHash<QString, QString>& detailedRawTypes() {
    static const QHash<QString, QString> table{
        {"orf", "com.olympus.raw-image"},  {"crw", "com.canon.crw-raw-image"},  {"cr2", "com.canon.cr2-raw-image"},
        {"cr3", "com.canon.cr3-raw-image"}, {"nef", "com.nikon.raw-image"},      {"nrw", "com.nikon.nrw-raw-image"},
        {"arw", "com.sony.arw-raw-image"},  {"rw2", "com.panasonic.rw2-raw-image"}, {"raf", "com.fuji.raw-image"},
        {"dng", "com.adobe.raw-image"},     {"iiq", "com.phaseone.raw-image"}};
    return table;
}

// Each known type with the type it directly conforms to.
const QHash<QString, QString>& conformance() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t{{UTI::jpeg, UTI::image},         {UTI::tiff, UTI::image},
                                  {UTI::png, UTI::image},          {UTI::heic, UTI::image},
                                  {UTI::rawImage, UTI::image},     {UTI::image, UTI::data},
                                  {UTI::movie, UTI::data},         {"com.apple.quicktime-movie", UTI::movie},
                                  {"public.mpeg-4", UTI::movie},   {"public.avi", UTI::movie},
                                  {UTI::data, QString()}};
        // Hangs the vendor types below the general RAW type, so a CR3 identifier leads to camera
        // RAW, then image, then data. A vendor added to the extension table is picked up here
        // without further change.
        for (const QString& vendor : detailedRawTypes()) t.insert(vendor, UTI::rawImage);
        return t;
    }();
    return table;
}

QString extensionOf(const QString& fileName) {
    return QFileInfo(fileName).suffix().toLower();
}

// Half the longer side, the default preview size: 6000 x 4000 gives 3000. Missing sizes read as 0
// and give none, which tells the preview code to look for an embedded JPEG.
std::optional<int> previewSize(const std::optional<QVariantMap>& m) {
    if (!m) return std::nullopt;
    const int w = m->value(K::PixelWidth).toInt(), h = m->value(K::PixelHeight).toInt();
    if (w <= 0 || h <= 0) return std::nullopt;
    return std::max(w, h) >> 1;
}

QImage decodeScaled(const QByteArray& bytes, int maxPixelSize) {
    if (ImageHelpers::looksLikeHEIF(bytes)) {
        const QImage image = ImageHelpers::decodeHEIF(bytes);
        // Scaled down only, never up.
        if (image.isNull() || std::max(image.width(), image.height()) <= maxPixelSize) return image;
        return image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The pixels must stay unrotated, since the orientation is written back as metadata; turning
    // them here as well would make a viewer rotate the picture twice.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    // Setting the size before the read lets a format handler that supports it scale while
    // decoding, which spares memory on large pictures. With a limit of 1500, 6000 x 4000 is read
    // as 1500 x 1000. An unknown size is read unscaled.
    if (size.isValid() && std::max(size.width(), size.height()) > maxPixelSize)
        reader.setScaledSize(size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio));
    return reader.read();
}

std::optional<QByteArray> encodeJPEG(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    if (!writer.write(image)) return std::nullopt;
    return out;
}

// The decoder's own properties: pixel size (and the EXIF-independent rest Qt knows).
std::optional<QVariantMap> decoderProperties(const QByteArray& bytes) {
    if (ImageHelpers::looksLikeHEIF(bytes)) {
        heif_context* ctx = heif_context_alloc();
        std::optional<QVariantMap> out;
        heif_image_handle* handle = nullptr;
        // The context refers to the caller's bytes instead of copying them, so they must outlive
        // it. Width and height come from the image handle, without decoding any pixels.
        if (heif_context_read_from_memory_without_copy(ctx, bytes.constData(), size_t(bytes.size()), nullptr).code ==
                heif_error_Ok &&
            heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
            out = QVariantMap{{K::PixelWidth, heif_image_handle_get_width(handle)},
                              {K::PixelHeight, heif_image_handle_get_height(handle)}};
            heif_image_handle_release(handle);
        }
        heif_context_free(ctx);
        return out;
    }
    return TWLRAWImageDescription::decoderProperties(bytes);
}

std::optional<QDateTime> parseExifDate(const QString& text) {
    QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!date.isValid()) return std::nullopt;
    // EXIF text of this form carries no zone. This keeps the clock reading and labels it UTC, so
    // 10:00:00 stays 10:00:00 on whatever zone the machine is set to.
    date.setTimeZone(QTimeZone::utc());
    return date;
}

}  // namespace

QString ImageHelpers::utiForFileName(const QString& fileName) {
    const QString e = extensionOf(fileName);
    if (e == "jpeg" || e == "jpg") return UTI::jpeg;
    if (e == "heif" || e == "hif" || e == "heic") return UTI::heic;
    // RAW files of all vendors share one general type here; the detailed variant below asks the
    // vendor table first and falls back to this method.
    if (detailedRawTypes().contains(e)) return UTI::rawImage;
    if (e == "tiff" || e == "tif") return UTI::tiff;
    if (e == "png") return UTI::png;
    return UTI::data;
}

QString ImageHelpers::detailedUTIForFileName(const QString& fileName) {
    const QString vendor = detailedRawTypes().value(extensionOf(fileName));
    return vendor.isEmpty() ? utiForFileName(fileName) : vendor;
}

bool ImageHelpers::utiConformsTo(const QString& parent, const QString& candidate) {
    const auto& table = conformance();
    if (!table.contains(parent) || !table.contains(candidate)) return false;
    // Climbs from the candidate through its parents. The data type has an empty parent, which ends
    // the loop. A type conforms to itself, and the order of arguments matters: JPEG conforms to
    // image, but image does not conform to JPEG.
    for (QString t = candidate; !t.isEmpty(); t = table.value(t))
        if (t == parent) return true;
    return false;
}

std::optional<QString> ImageHelpers::fileNameExtensionForUTI(const QString& uti) {
    if (utiConformsTo(UTI::jpeg, uti)) return QStringLiteral("JPG");
    if (utiConformsTo(UTI::tiff, uti)) return QStringLiteral("TIF");
    if (utiConformsTo(UTI::png, uti)) return QStringLiteral("PNG");
    if (utiConformsTo(UTI::heic, uti)) return QStringLiteral("HEIC");
    const auto& raw = detailedRawTypes();
    // Vendor types differ from one another in the table, so the hash's unordered walk still gives
    // a single answer. The general RAW type is a parent of these, not a child, and therefore gets
    // no extension.
    for (auto it = raw.begin(); it != raw.end(); ++it)
        if (utiConformsTo(it.value(), uti)) return it.key().toUpper();
    return std::nullopt;
}

std::optional<QByteArray> ImageHelpers::findFirstChildJPEGInImageFragment(const QByteArray& bytes) {
    const QByteArray marker("\xFF\xD8", 2);
    // A JPEG's own start marker is stepped over, so the search finds a picture nested inside it,
    // such as an EXIF thumbnail. The result runs from the found marker to the end of the input,
    // not to the end of the nested picture.
    const qsizetype from = bytes.startsWith(marker) ? 2 : 0;
    const qsizetype at = bytes.indexOf(marker, from);
    if (at < 0) return std::nullopt;
    return bytes.mid(at);
}

std::optional<QVariantMap> ImageHelpers::rawMetadataFromImageData(const QByteArray& bytes, const QString&) {
    if (bytes.isEmpty()) return std::nullopt;
    auto nonEmpty = [](const std::optional<QVariantMap>& m) { return m && !m->isEmpty(); };
    // The decoder's size with the EXIF values over it.
    const auto decoder = decoderProperties(bytes);
    const auto jpeg = TWLRAWImageDescription::metadataInJPEGHeader(bytes);
    if (decoder && nonEmpty(jpeg)) return TWLRAWImageDescription::shallowMergeDictionary(jpeg, decoder);
    // Either source alone will do when the other has nothing to give.
    if (nonEmpty(decoder)) return decoder;
    if (nonEmpty(jpeg)) return jpeg;
    // With nothing from the decoder or a JPEG header, the bytes may still be RAW: the first valid
    // embedded JPEG that has metadata answers for the file, and the CR3 boxes are tried last.
    if (const auto list = TWLRAWImageDescription::imageDescriptionsInRAWHeaders(bytes))
        for (const auto& d : *list)
            if (d.isValidImage && d.isStandardJPEG && nonEmpty(d.additionalMetadata)) return d.additionalMetadata;
    if (const auto cr3 = CR3Parser::extractPreviewAndThumbnail(bytes)) {
        const QVariantMap m = cr3->value(CR3Parser::CR3ImageMetadata).toMap();
        if (!m.isEmpty()) return m;
    }
    return std::nullopt;
}

std::optional<QByteArray> ImageHelpers::generatePreviewDataFromImageData(const QByteArray& bytes, const QString& imageType,
                                                                         double targetSize) {
    // The bytes that will be decoded. They, the metadata and the size are replaced together below,
    // so that all three describe the same picture.
    QByteArray source = bytes;
    auto m = rawMetadataFromImageData(source, imageType);
    auto size = previewSize(m);
    if (!size) {
        // The first embedded standard JPEG that lies inside the bytes.
        if (const auto list = TWLRAWImageDescription::imageDescriptionsInRAWHeaders(bytes)) {
            for (const auto& d : *list) {
                const auto& r = d.sourceDataRange;
                // The length is compared with what remains after the location, not added to it,
                // because a sum of two large 64-bit values could wrap and pass. In 1000 bytes,
                // location 900 allows a length of up to 100.
                if (!d.isValidImage || !d.isStandardJPEG || r.location > uint64_t(bytes.size()) ||
                    r.length > uint64_t(bytes.size()) - r.location)
                    continue;
                QByteArray jpeg = bytes.mid(qsizetype(r.location), qsizetype(r.length));
                // The embedded JPEG may lack the properties stored in the RAW headers, so they are
                // written into it before it is measured; without a dictionary, the orientation
                // alone is carried over.
                jpeg = d.additionalMetadata ? TWLImageMetadataWritingHelpers::writeProperties(*d.additionalMetadata, jpeg)
                                            : TWLImageMetadataWritingHelpers::writeExifOrientation(d.orientation, jpeg);
                source = jpeg;
                m = rawMetadataFromImageData(source, UTI::jpeg);
                size = previewSize(m);
                // The first usable JPEG settles this stage even if its size cannot be read; the
                // CR3 attempt below then follows.
                break;
            }
        }
    }
    if (!size) {
        const auto cr3 = CR3Parser::extractPreviewAndThumbnail(bytes);
        if (!cr3) return std::nullopt;
        // The large preview is preferred and the smaller one is the fallback; an absent key
        // converts to an empty array.
        QByteArray jpeg = cr3->value(CR3Parser::CR3LargePreviewImage).toByteArray();
        if (jpeg.isEmpty()) jpeg = cr3->value(CR3Parser::CR3PreviewImage).toByteArray();
        if (jpeg.isEmpty()) return std::nullopt;
        if (cr3->value(CR3Parser::CR3ImageMetadata).typeId() == QMetaType::QVariantMap)
            jpeg = TWLImageMetadataWritingHelpers::writeProperties(cr3->value(CR3Parser::CR3ImageMetadata).toMap(), jpeg);
        source = jpeg;
        m = rawMetadataFromImageData(source, UTI::jpeg);
        size = previewSize(m);
        if (!size) return std::nullopt;
    }
    // The size is set by now, as the paths that could not find one have returned. A target of 800
    // gives 800; 0 or 1 selects half the longer side.
    const int maxPixelSize = targetSize > 1 ? int(targetSize) : *size;
    // An EXIF orientation travels in the written metadata; the pixels stay as stored.
    const QImage image = decodeScaled(source, maxPixelSize);
    const auto jpeg = encodeJPEG(image);
    if (!jpeg) return std::nullopt;
    // The fresh JPEG was built from bare pixels, so the source's properties, orientation included,
    // have to be put back.
    return m ? TWLImageMetadataWritingHelpers::writeProperties(*m, *jpeg) : *jpeg;
}

std::optional<QDateTime> ImageHelpers::metadataDateStringToDate(const QVariant& value) {
    // A missing key arrives as an invalid variant and stops here, like a value of another type.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return parseExifDate(value.toString());
}

std::optional<QDateTime> ImageHelpers::captureDateFromRawMetadata(const QVariantMap& metadata) {
    const QVariant exif = metadata.value(K::ExifDictionary);
    if (exif.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return metadataDateStringToDate(exif.toMap().value(K::ExifDateTimeOriginal));
}

// Picks a sample file name for the code and lets the extension lookup turn it into a type. Codes
// from 0xB101 up depend on the camera family: 0xB101 is CRW for family 0, ARW for family 3 and
// plain data for others. BMP, GIF, JP2 and JPX also end as plain data, since the lookup has no
// type for them.
QString ImageHelpers::imageTypeForObjectFormat(uint16_t format, int64_t family) {
    const bool canon = family == 0, sony = family == 3;
    QString name;
    switch (format) {
    case 0x3801: name = "image.jpg"; break;
    case 0x3802:
    case 0x380D:
    case 0x380E: name = "image.tiff"; break;
    case 0x3804: name = "image.bmp"; break;
    case 0x3807: name = "image.gif"; break;
    case 0x380B: name = "image.png"; break;
    case 0x380F: name = "image.jp2"; break;
    case 0x3810: name = "image.jpx"; break;
    case 0x3811: name = "image.dng"; break;
    case 0xB101: name = canon ? "image.crw" : sony ? "image.arw" : ""; break;
    case 0xB103: name = canon ? "image.cr2" : ""; break;
    case 0xB108:
    case 0xB10A: name = canon ? "image.cr3" : ""; break;
    case 0xB10B: name = canon ? "image.heif" : ""; break;
    case 0xB110: name = sony ? "image.heif" : ""; break;
    default: break;
    }
    return name.isEmpty() ? QString(UTI::data) : detailedUTIForFileName(name);
}

// Not an exact inverse of the method above: CRW and ARW share 0xB101, and HEIF extensions give
// 0xB10B whatever the camera. A missing name or unknown extension gives 0x3000, PTP's undefined
// format.
uint16_t ImageHelpers::objectFormatForFileName(const std::optional<QString>& fileName) {
    if (!fileName) return 0x3000;
    static const QHash<QString, uint16_t> table{
        {"jpg", 0x3801}, {"jpeg", 0x3801}, {"tiff", 0x380D}, {"tif", 0x380D}, {"bmp", 0x3804}, {"gif", 0x3807},
        {"png", 0x380B}, {"jp2", 0x380F},  {"jpx", 0x3810},  {"dng", 0x3811}, {"crw", 0xB101}, {"arw", 0xB101},
        {"cr2", 0xB103}, {"cr3", 0xB108},  {"hif", 0xB10B},  {"heif", 0xB10B}, {"heic", 0xB10B}};
    return table.value(extensionOf(*fileName), 0x3000);
}

bool ImageHelpers::looksLikeHEIF(const QByteArray& bytes) {
    if (bytes.size() < 12 || bytes.mid(4, 4) != "ftyp") return false;
    // Other ISO base media files, CR3 among them, carry "ftyp" too, so the major brand in bytes 8
    // to 11 has to decide.
    const QByteArray brand = bytes.mid(8, 4);
    return brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "heim" || brand == "heis";
}

QImage ImageHelpers::decodeHEIF(const QByteArray& bytes) {
    QImage out;
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    // The steps run in order and stop at the first failure, leaving later pointers null for the
    // cleanup below.
    if (heif_context_read_from_memory_without_copy(ctx, bytes.constData(), size_t(bytes.size()), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code == heif_error_Ok) {
        int stride = 0;
        const uint8_t* pixels = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const int w = heif_image_get_width(image, heif_channel_interleaved);
        const int h = heif_image_get_height(image, heif_channel_interleaved);
        // The QImage merely wraps libheif's plane, which is released below, so a deep copy is
        // needed. The stride is passed because rows may be padded beyond three bytes per pixel.
        if (pixels && w > 0 && h > 0) out = QImage(pixels, w, h, stride, QImage::Format_RGB888).copy();
    }
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(ctx);
    return out;
}

}  // namespace TarnwellCore
