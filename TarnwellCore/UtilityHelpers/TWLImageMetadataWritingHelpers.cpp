/*
 * Builds a small TIFF structure from a property dictionary and splices it into a JPEG as its EXIF
 * segment. writeProperties() gets the payload from exifBlock(), which lays out its directories
 * with ifd(), then walks the JPEG's segments up to the scan, leaves out the old EXIF and puts the
 * new one near the front. The new block holds just the properties passed in, so values from the
 * old one are not carried over.
 */
#include "TarnwellCore/UtilityHelpers/TWLImageMetadataWritingHelpers.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"

#include <QtEndian>
#include <vector>

namespace TarnwellCore {

namespace K = ImagePropertyKeys;

namespace {

// One directory entry before encoding: type 2 uses text, the other types use value.
struct Field {
    uint16_t tag;
    uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG
    QByteArray text;
    uint32_t value = 0;
};

// High byte first, to match the MM mark in the TIFF header: tag 274 is written as 01 12.
void put16(QByteArray& b, uint16_t v) {
    b.append(char(v >> 8)).append(char(v));
}
void put32(QByteArray& b, uint32_t v) {
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}

// One IFD at `offset` (from the TIFF header), texts after it; big-endian.
QByteArray ifd(std::vector<Field> fields, uint32_t offset) {
    // TIFF wants a directory's entries in ascending tag order, while exifBlock() adds them in
    // another order.
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
    QByteArray entries, data;
    // The count takes 2 bytes, each entry 12 and the link to a next directory 4. With two fields
    // at offset 8 the texts start at 8 + 2 + 24 + 4 = 38.
    const uint32_t dataStart = offset + 2 + 12 * uint32_t(fields.size()) + 4;
    for (const Field& f : fields) {
        put16(entries, f.tag);
        put16(entries, f.type);
        if (f.type == 2) {
            // The stored count includes the closing NUL. Up to 4 bytes sit in the entry itself;
            // for longer texts the entry holds an offset instead.
            const QByteArray text = f.text + '\0';
            put32(entries, uint32_t(text.size()));
            if (text.size() <= 4) {
                entries.append(text.leftJustified(4, '\0'));
            } else {
                put32(entries, dataStart + uint32_t(data.size()));
                data.append(text);
                // Keeps offsets even: a 4-letter text takes 5 bytes with its NUL, then a pad byte
                // that the count leaves out.
                if (data.size() % 2) data.append('\0');
            }
        } else if (f.type == 3) {
            put32(entries, 1);
            // A SHORT sits at the front of the 4-byte value slot, so the zero padding follows it.
            put16(entries, uint16_t(f.value));
            put16(entries, 0);
        } else {
            put32(entries, 1);
            put32(entries, f.value);
        }
    }
    QByteArray out;
    put16(out, uint16_t(fields.size()));
    out += entries;
    put32(out, 0);
    return out + data;
}

QByteArray exifBlock(const QVariantMap& properties) {
    const QVariantMap tiff = properties.value(K::TIFFDictionary).toMap();
    const QVariantMap exif = properties.value(K::ExifDictionary).toMap();
    std::vector<Field> ifd0, exifFields;
    if (properties.contains(K::Orientation)) ifd0.push_back({274, 3, {}, properties.value(K::Orientation).toUInt()});
    if (tiff.contains(K::TIFFMake)) ifd0.push_back({271, 2, tiff.value(K::TIFFMake).toString().toUtf8()});
    if (tiff.contains(K::TIFFModel)) ifd0.push_back({272, 2, tiff.value(K::TIFFModel).toString().toUtf8()});
    if (exif.contains(K::ExifDateTimeOriginal)) {
        // DateTime in IFD0 too, where readers of IFD0 alone find the capture date.
        ifd0.push_back({306, 2, exif.value(K::ExifDateTimeOriginal).toString().toUtf8()});
        exifFields.push_back({36867, 2, exif.value(K::ExifDateTimeOriginal).toString().toUtf8()});
    }
    if (exif.contains(K::ExifDateTimeDigitized))
        exifFields.push_back({36868, 2, exif.value(K::ExifDateTimeDigitized).toString().toUtf8()});
    if (exif.contains(K::ExifLensModel)) exifFields.push_back({42036, 2, exif.value(K::ExifLensModel).toString().toUtf8()});
    if (exif.contains(K::ExifISOSpeedRatings)) {
        const QVariantList iso = exif.value(K::ExifISOSpeedRatings).toList();
        if (!iso.isEmpty()) exifFields.push_back({34855, 3, {}, iso.first().toUInt()});
    }
    if (ifd0.empty() && exifFields.empty()) return {};
    // IFD0 at 8; the EXIF IFD after it.
    const bool hasExif = !exifFields.empty();
    // The pointer goes in as 0 first, because its target depends on the size of IFD0, which the
    // pointer's value does not change. With just a 19-character DateTimeOriginal, IFD0 takes 2 +
    // 24 + 4 + 20 = 50 bytes, so the EXIF IFD starts at 58.
    if (hasExif) ifd0.push_back({34665, 4, {}, 0});
    QByteArray first = ifd(ifd0, 8);
    QByteArray tiffBytes("MM\0\x2A\0\0\0\x08", 8);
    if (hasExif) {
        const uint32_t exifOffset = 8 + uint32_t(first.size());
        for (Field& f : ifd0)
            if (f.tag == 34665) f.value = exifOffset;
        first = ifd(ifd0, 8);
        tiffBytes += first + ifd(exifFields, exifOffset);
    } else {
        tiffBytes += first;
    }
    return QByteArray("Exif\0\0", 6) + tiffBytes;
}

}  // namespace

QByteArray TWLImageMetadataWritingHelpers::writeExifOrientation(uint64_t orientation, const QByteArray& imageData) {
    return writeProperties({{K::Orientation, qulonglong(orientation)}}, imageData);
}

QByteArray TWLImageMetadataWritingHelpers::writeProperties(const QVariantMap& properties, const QByteArray& imageData) {
    const auto* d = reinterpret_cast<const uchar*>(imageData.constData());
    const qsizetype n = imageData.size();
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return imageData;
    const QByteArray payload = exifBlock(properties);
    if (payload.isEmpty()) return imageData;
    // The segment's 16-bit length counts its own two bytes, which leaves at most 65533 for the
    // payload.
    if (payload.size() + 2 > 0xFFFF) {
        TWL_LOG_WARNING(QStringLiteral("Failed to create an image destination to write EXIF into."));
        return imageData;
    }
    // Keep every segment up to the start of scan, except earlier EXIF blocks.
    QByteArray out("\xFF\xD8", 2);
    qsizetype at = 2;
    QByteArray kept;
    while (at + 4 <= n && d[at] == 0xFF) {
        const uchar marker = d[at + 1];
        // After the start of scan (0xDA) come compressed data that cannot be walked by length, so
        // the rest is copied as one piece.
        if (marker == 0xDA || marker == 0xD9) break;
        const qsizetype length = qFromBigEndian<quint16>(d + at + 2);
        if (length < 2 || at + 2 + length > n) {
            TWL_LOG_WARNING(QStringLiteral("Failed to write image destination."));
            return imageData;
        }
        // APP1 also carries other data such as XMP, so the six identifier bytes decide. A length
        // of 8 is the least that covers them and the length field.
        const bool exif = marker == 0xE1 && length >= 8 && imageData.mid(at + 4, 6) == QByteArray("Exif\0\0", 6);
        if (!exif) kept += imageData.mid(at, 2 + length);
        at += 2 + length;
    }
    // APP0 (JFIF) stays first when there is one.
    if (kept.startsWith("\xFF\xE0")) {
        const qsizetype length = qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(kept.constData()) + 2);
        out += kept.left(2 + length);
        kept.remove(0, 2 + length);
    }
    out += QByteArray("\xFF\xE1", 2);
    // An orientation alone makes 6 + 8 + 18 = 32 payload bytes and a length of 34.
    const quint16 segment = quint16(payload.size() + 2);
    out.append(char(segment >> 8)).append(char(segment));
    out += payload;
    out += kept;
    out += imageData.mid(at);
    return out;
}

}  // namespace TarnwellCore
