/*
 * Walks the chain of IFDs in a TIFF-style header and turns them into descriptions of embedded
 * images and into property maps. RAW bytes enter through rawHeaders, which accepts or rejects the
 * header and hands the chain to fromIFD; JPEG bytes enter through metadataInJPEGHeader, which
 * finds the EXIF block and lays its properties over the decoder's pixel size. fromIFD reads the
 * entries of one IFD, follows its EXIF pointer and tries the maker-note parsers. Maps are mostly
 * combined by shallowMergeDictionary, whose first argument wins, so the order of the arguments
 * decides which source prevails. Nothing is kept between calls.
 */
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"

#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"

#include <QBuffer>
#include <QImageReader>
#include <QStringDecoder>
#include <QSet>
#include <cstring>

namespace TarnwellCore {

namespace K = ImagePropertyKeys;

namespace {

// A chain longer than this, or one that comes back to a visited IFD, ends.
constexpr int kMaxIFDsInChain = 256;

// The TIFF header of an EXIF block starts right after these six bytes, and the offsets inside the
// block count from there.
const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// A missing map and an empty one count as the same: neither has anything to merge or return.
bool nonEmpty(const std::optional<QVariantMap>& m) { return m && !m->isEmpty(); }

std::optional<QVariantMap> orNone(const QVariantMap& m) {
    if (m.isEmpty()) return std::nullopt;
    return m;
}

// EXIF and TIFF sub-dictionaries that hold something; none when both are empty.
QVariantMap withSubDictionaries(std::initializer_list<std::pair<const char*, const QVariantMap*>> parts) {
    QVariantMap out;
    for (const auto& [key, map] : parts)
        if (!map->isEmpty()) out.insert(QLatin1String(key), *map);
    return out;
}

// II: little-endian (false), MM: big-endian (true); none otherwise.
std::optional<bool> byteOrder(const unsigned char* data) {
    // Reads two bytes without a length check, so callers must have checked the size first.
    if (data[0] == 'I' && data[1] == 'I') return false;
    if (data[0] == 'M' && data[1] == 'M') return true;
    return std::nullopt;
}

// The IFD chain walk shared by RAW headers and EXIF blocks: visits each IFD
// once, at most kMaxIFDsInChain of them.
template <class Visit>
void walkIFDChain(uint32_t first, const unsigned char* data, uint64_t length, bool bigEndian, Visit visit) {
    // Offsets come from the file and may point backwards, so the visited set is what stops a loop
    // such as 8, 200, 8. A chain also ends at offset 0, which IFDAOffsetAfterIFDAtOffset returns
    // for a truncated IFD as well.
    QSet<uint32_t> visited;
    uint32_t offset = first;
    while (offset != 0 && offset < length && !visited.contains(offset) && visited.size() < kMaxIFDsInChain) {
        visited.insert(offset);
        visit(offset);
        offset = TWLRAWImageDescription::IFDAOffsetAfterIFDAtOffset(offset, data, length, bigEndian);
    }
}

}  // namespace

std::optional<std::vector<IFDEntry>> TWLRAWImageDescription::entriesInIFDAtOffset(uint32_t offset,
                                                                                  const unsigned char* data,
                                                                                  uint64_t length, bool bigEndian) {
    // The sum is made in 64 bits because an offset near UINT32_MAX would wrap in 32 bits and pass
    // the check.
    if (uint64_t(offset) + 2 >= length) return std::nullopt;
    const uint16_t count = TiffBytes::u16(data + offset, bigEndian);
    std::vector<IFDEntry> entries;
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t start = uint64_t(offset) + 2 + 12 * k;
        // A table that runs past the buffer keeps the entries read so far instead of failing as a
        // whole. None is returned only when the count itself can't be read; a count of 0 gives an
        // empty vector.
        if (start + 12 >= length) break;
        entries.emplace_back(data + start, bigEndian, data, length);
    }
    return entries;
}

uint32_t TWLRAWImageDescription::IFDAOffsetAfterIFDAtOffset(uint32_t offset, const unsigned char* data,
                                                            uint64_t length, bool isBigEndian) {
    if (uint64_t(offset) + 2 >= length) return 0;
    const uint64_t count = TiffBytes::u16(data + offset, isBigEndian);
    // The next offset is a four-byte field behind the two-byte count and the 12-byte entries. For
    // 3 entries at offset 8 it starts at 8 + 2 + 36 = 46 and ends at 50, which is the sum compared
    // here.
    if (uint64_t(offset) + 12 * count + 6 >= length) return 0;
    return TiffBytes::u32(data + offset + 2 + 12 * count, isBigEndian);
}

std::optional<QVariantMap> TWLRAWImageDescription::shallowMergeDictionary(const std::optional<QVariantMap>& a,
                                                                          const std::optional<QVariantMap>& b) {
    // Values of a win over those of b. Where both hold a map under the same key, the two are
    // joined one level deep: a {X: {p: 1}} and b {X: {p: 2, q: 3}} give {X: {p: 1, q: 3}}. Maps
    // nested deeper are replaced whole. If one side is empty or none, the other is returned as it
    // is.
    if (!nonEmpty(b)) return a;
    if (!nonEmpty(a)) return b;
    QVariantMap out = *b;
    for (auto it = a->begin(); it != a->end(); ++it) {
        // A key that b lacks gives an invalid QVariant here, whose type is no map, so the value of
        // a is simply inserted.
        const QVariant existing = out.value(it.key());
        if (it.value().typeId() == QMetaType::QVariantMap && existing.typeId() == QMetaType::QVariantMap) {
            QVariantMap merged = existing.toMap();
            const QVariantMap add = it.value().toMap();
            for (auto j = add.begin(); j != add.end(); ++j) merged.insert(j.key(), j.value());
            out.insert(it.key(), merged);
        } else {
            out.insert(it.key(), it.value());
        }
    }
    return out;
}

// Fields whose entry is absent keep their defaults, and a repeated entry overwrites the earlier
// value. fromIFD relies on those defaults to tell whether the IFD describes an image at all.
void TWLRAWImageDescription::parseBaseIFDEntry(const IFDEntry& e) {
    switch (e.entryId) {
    case 256: imageSize.setWidth(double(e.integerValue)); break;
    case 257: imageSize.setHeight(double(e.integerValue)); break;
    // Compression 6 is TIFF's old-style JPEG; any other value clears the flag again.
    case 259: isStandardJPEG = e.integerValue == 6; break;
    case 273: sourceDataRange.location = uint64_t(e.integerValue); break;
    case 279: sourceDataRange.length = uint64_t(e.integerValue); break;
    case 274: orientation = uint64_t(e.integerValue); break;
    case 34665: exifOffset = uint64_t(e.integerValue); break;
    default: break;
    }
}

std::optional<QVariantMap> TWLRAWImageDescription::metadataForStringEntriesIn(const std::vector<IFDEntry>& entries,
                                                                              uint32_t baseOffset,
                                                                              const unsigned char* data,
                                                                              uint64_t length) {
    QVariantMap exif, tiff;
    for (const IFDEntry& e : entries) {
        // Type 2 is TIFF's ASCII type. The entry's value is used as the position of the text,
        // counted from baseOffset, and 0 means there is no text.
        if (e.entryType != 2 || e.integerValue == 0) continue;
        const uint64_t start = uint64_t(baseOffset) + uint64_t(e.integerValue);
        if (start >= length) continue;
        // The text must end inside the buffer; a text cut off by its end is skipped.
        const void* nul = std::memchr(data + start, 0, length - start);
        if (!nul) continue;
        // The array only borrows the buffer's bytes, up to but not including the NUL. Decoding
        // makes a QString of its own, so the resulting map doesn't depend on the buffer's
        // lifetime.
        const auto bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data + start),
                                                   static_cast<const unsigned char*>(nul) - (data + start));
        // The decoder keeps its error state, so each text gets a new one; otherwise one invalid
        // UTF-8 text would cause the later ones to be skipped too.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError()) continue;
        switch (e.entryId) {
        case 271: tiff.insert(K::TIFFMake, text); break;
        case 272: tiff.insert(K::TIFFModel, text); break;
        case 306:
        // Both entries set both dates, so when an IFD holds the two, the one that comes later in
        // the table prevails.
        case 36867:
            exif.insert(K::ExifDateTimeOriginal, text);
            exif.insert(K::ExifDateTimeDigitized, text);
            break;
        case 42036: exif.insert(K::ExifLensModel, text); break;
        default: break;
        }
    }
    return orNone(withSubDictionaries({{K::ExifDictionary, &exif}, {K::TIFFDictionary, &tiff}}));
}

std::optional<QVariantMap> TWLRAWImageDescription::exifMetaDataInIFDs(const std::vector<IFDEntry>& entries) {
    QVariantMap exif, iptc;
    for (const IFDEntry& e : entries) {
        switch (e.entryId) {
        // The ISO value is wrapped in a list because the property layout holds an array under this
        // key.
        case 34855: exif.insert(K::ExifISOSpeedRatings, QVariantList{qint64(e.integerValue)}); break;
        case 37386: exif.insert(K::ExifFocalLength, e.floatValue); break;
        case 33437: exif.insert(K::ExifFNumber, e.floatValue); break;
        case 33434: exif.insert(K::ExifExposureTime, e.floatValue); break;
        case 40962: exif.insert(K::ExifPixelXDimension, qint64(e.integerValue)); break;
        case 40963: exif.insert(K::ExifPixelYDimension, qint64(e.integerValue)); break;
        case 18246: iptc.insert(K::IPTCStarRating, qint64(e.integerValue)); break;
        default: break;
        }
    }
    return orNone(withSubDictionaries({{K::ExifDictionary, &exif}, {K::IPTCDictionary, &iptc}}));
}

std::optional<QVariantMap> TWLRAWImageDescription::tryToParseCanonMakerNoteAtOffset(uint64_t offset,
                                                                                    const unsigned char* data,
                                                                                    uint64_t length, bool bigEndian) {
    // Offsets in this note count from the start of data, and the file's byte order applies, so the
    // whole buffer is passed on. There is no signature to test: a note of another kind may also
    // read as an IFD, and it gives a result only if it has an entry 8.
    if (offset > UINT32_MAX) return std::nullopt;
    const auto entries = entriesInIFDAtOffset(uint32_t(offset), data, length, bigEndian);
    if (!entries) return std::nullopt;
    std::optional<QVariantMap> out;
    for (const IFDEntry& e : *entries)
        if (e.entryId == 8)
            out = QVariantMap{{K::MakerCanonDictionary,
                               QVariantMap{{K::MakerCanonImageSerialNumber, qint64(e.integerValue)}}}};
    return out;
}

std::optional<QVariantMap> TWLRAWImageDescription::tryToParseFujiMakerNoteAtOffset(uint64_t offset,
                                                                                   const unsigned char* data,
                                                                                   uint64_t length) {
    // The offset is compared first, since length - offset is unsigned and would wrap to a huge
    // number for an offset beyond the end.
    if (offset >= length || length - offset < 8 || std::memcmp(data + offset, "FUJIFILM", 8) != 0) return std::nullopt;
    // Offsets in this note count from the note's own start, so the pointer and the length are both
    // moved to it. It is read as little-endian whatever the byte order of the file around it.
    const auto entries = entriesInIFDAtOffset(12, data + offset, length - offset, false);
    if (!entries) return std::nullopt;
    std::optional<QVariantMap> out;
    for (const IFDEntry& e : *entries)
        if (e.entryId == 0x1431)
            out = QVariantMap{{K::IPTCDictionary, QVariantMap{{K::IPTCStarRating, qint64(e.integerValue)}}}};
    return out;
}

// Looks for a preview image described inside the note and, if there is one, replaces the data
// range that parseBaseIFDEntry took from the IFD. The image size isn't touched, so the IFD must
// still supply it for the description to count as a valid image.
void TWLRAWImageDescription::tryToParseOlympusMakerNoteAtOffset(uint64_t offset, const unsigned char* data,
                                                                uint64_t length) {
    if (offset >= length || length - offset < 7 || std::memcmp(data + offset, "OLYMPUS", 7) != 0) return;
    const unsigned char* note = data + offset;
    const uint64_t noteLength = length - offset;
    const auto entries = entriesInIFDAtOffset(12, note, noteLength, false);
    if (!entries) return;
    bool valid = false;
    uint64_t start = 0, size = 0;
    for (const IFDEntry& e : *entries) {
        // This entry's value is the offset of a nested IFD, counted from the note's start. The
        // range is checked before the cast to 32 bits, which would otherwise turn a large value
        // into a wrong but plausible offset.
        if (e.entryId != 0x2020 || e.integerValue < 0 || e.integerValue > UINT32_MAX) continue;
        const auto settings = entriesInIFDAtOffset(uint32_t(e.integerValue), note, noteLength, false);
        if (!settings) continue;
        for (const IFDEntry& s : *settings) {
            if (s.entryId == 256) valid = s.integerValue > 0;
            if (s.entryId == 257) start = uint64_t(s.integerValue);
            if (s.entryId == 258) size = uint64_t(s.integerValue);
        }
    }
    if (valid && start != 0 && size != 0) {
        isStandardJPEG = true;
        // The start counts from the note, while sourceDataRange counts from the buffer: a note at
        // 1000 with a start of 5000 gives location 6000.
        sourceDataRange = {offset + start, size};
    }
}

std::optional<TWLRAWImageDescription> TWLRAWImageDescription::fromIFD(uint32_t offset, const unsigned char* data,
                                                                      uint64_t length, bool bigEndian,
                                                                      bool isRAWMetadataEntry) {
    TWLRAWImageDescription d;
    // An unreadable IFD is treated as one without entries. It yields no image, yet a metadata
    // entry still gets a description back.
    const auto entries = entriesInIFDAtOffset(offset, data, length, bigEndian).value_or(std::vector<IFDEntry>{});
    for (const IFDEntry& e : entries) d.parseBaseIFDEntry(e);

    const QVariantMap orientationOnly{{K::Orientation, qulonglong(d.orientation)}};
    if (d.exifOffset != 0) {
        const auto exifEntries = d.exifOffset <= UINT32_MAX
                                     ? entriesInIFDAtOffset(uint32_t(d.exifOffset), data, length, bigEndian)
                                     : std::nullopt;
        const std::vector<IFDEntry> exif = exifEntries.value_or(std::vector<IFDEntry>{});
        d.additionalMetadata = exifMetaDataInIFDs(exif);
        // Orientation comes from the IFD itself, not from its EXIF part, and so is laid over the
        // EXIF values here.
        if (d.orientation != 0)
            d.additionalMetadata = d.additionalMetadata ? shallowMergeDictionary(orientationOnly, d.additionalMetadata)
                                                        : orientationOnly;
        // Texts of the IFD join only when EXIF values or an orientation have already given a map;
        // on equal keys the texts win.
        if (d.additionalMetadata)
            d.additionalMetadata =
                shallowMergeDictionary(metadataForStringEntriesIn(entries, 0, data, length), d.additionalMetadata);
        std::optional<QVariantMap> canon, fuji;
        for (const IFDEntry& e : exif) {
            if (e.entryId != 37500) continue;
            // The entry's value is the position of the maker note. Each parser is tried on it, and
            // a note without the expected signature or entry leaves the metadata as it was.
            const uint64_t note = uint64_t(e.integerValue);
            d.tryToParseOlympusMakerNoteAtOffset(note, data, length);
            fuji = tryToParseFujiMakerNoteAtOffset(note, data, length);
            canon = tryToParseCanonMakerNoteAtOffset(note, data, length, bigEndian);
        }
        // Merging one level deep lets a star rating from a note join an IPTC dictionary that
        // already exists instead of replacing it.
        d.additionalMetadata = d.additionalMetadata ? shallowMergeDictionary(canon, d.additionalMetadata) : canon;
        d.additionalMetadata = d.additionalMetadata ? shallowMergeDictionary(fuji, d.additionalMetadata) : fuji;
    } else if (isRAWMetadataEntry) {
        // Without an EXIF pointer the texts and the numeric values are looked up in the same IFD.
        d.additionalMetadata = metadataForStringEntriesIn(entries, 0, data, length);
        if (d.orientation != 0) {
            if (d.additionalMetadata)
                d.additionalMetadata->insert(K::Orientation, qulonglong(d.orientation));
            else
                d.additionalMetadata = orientationOnly;
        }
        // The numeric values win over the texts. Only the EXIF and TIFF dictionaries are joined
        // key by key; IPTC is inserted whole, which loses nothing because the text entries never
        // produce one.
        const auto values = exifMetaDataInIFDs(entries);
        if (d.additionalMetadata) {
            if (values) {
                QVariantMap copy = *d.additionalMetadata;
                for (auto it = values->begin(); it != values->end(); ++it) {
                    const QVariant old = d.additionalMetadata->value(it.key());
                    if ((it.key() == K::ExifDictionary || it.key() == K::TIFFDictionary) &&
                        old.typeId() == QMetaType::QVariantMap) {
                        QVariantMap merged = old.toMap();
                        const QVariantMap add = it.value().toMap();
                        for (auto j = add.begin(); j != add.end(); ++j) merged.insert(j.key(), j.value());
                        copy.insert(it.key(), merged);
                    } else {
                        copy.insert(it.key(), it.value());
                    }
                }
                d.additionalMetadata = copy;
            }
        } else {
            d.additionalMetadata = values;
        }
    }
    // An image needs a size and a data range. The default QSizeF is negative in both directions,
    // so an IFD lacking either dimension fails here. Location 0 would be the TIFF header itself
    // and can't be image data.
    d.isValidImage = d.sourceDataRange.length != 0 && d.sourceDataRange.location != 0 && d.imageSize.height() > 0 &&
                     d.imageSize.width() > 0;
    d.isMetadataOnly = !d.isValidImage && nonEmpty(d.additionalMetadata);
    if (d.isValidImage || isRAWMetadataEntry || d.isMetadataOnly) return d;
    return std::nullopt;
}

std::optional<QList<TWLRAWImageDescription>> TWLRAWImageDescription::imageDescriptionsInRAWHeaders(
    const QByteArray& bytes) {
    return rawHeaders(bytes, 0);
}

std::optional<QList<TWLRAWImageDescription>> TWLRAWImageDescription::rawHeaders(const QByteArray& bytes, int depth) {
    // An RW2 header leads to the EXIF block inside; one nested in that again is the last followed.
    if (bytes.size() < 16 || depth > 1) return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const uint64_t length = uint64_t(bytes.size());
    const auto order = byteOrder(data);
    if (!order) return std::nullopt;
    const bool bigEndian = *order;

    // The two letters form one 16-bit number in the file's byte order, which is why they appear
    // swapped between the two cases.
    const bool olympus = bigEndian ? ((data[2] == 'O' || data[2] == 'S') && data[3] == 'R')
                                   : (data[2] == 'R' && (data[3] == 'O' || data[3] == 'S'));
    // The empty branches mean that the header is accepted. A 2 at byte 10 is enough whatever bytes
    // 2 and 3 hold, and it is tested before 'U', so such a file is walked directly rather than
    // searched for an EXIF block.
    if (data[10] == 2) {
    } else if (data[2] == 'U') {
        const int at = bytes.indexOf(QByteArray::fromRawData(reinterpret_cast<const char*>(kExifHeader), 6));
        if (at < 0 || at + 6 >= bytes.size()) return std::nullopt;
        // The copy begins at the inner TIFF header, so the offsets in it fit again. The data
        // ranges in the resulting descriptions count from that point too, not from the start of
        // the outer bytes.
        return rawHeaders(bytes.mid(at + 6), depth + 1);
    } else if (olympus || TiffBytes::u16(data + 2, bigEndian) == 42) {
    } else {
        return std::nullopt;
    }
    const uint32_t first = TiffBytes::u32(data + 4, bigEndian);
    // This value is only compared with the offsets visited below. If it matches none of them, no
    // description is marked as the RAW image.
    const uint32_t rawIFD = TiffBytes::u32(data + 12, bigEndian);
    QList<TWLRAWImageDescription> out;
    // IFDs that hold neither an image nor metadata are left out, so the list can be empty although
    // the header was accepted.
    walkIFDChain(first, data, length, bigEndian, [&](uint32_t offset) {
        if (auto d = fromIFD(offset, data, length, bigEndian, false)) {
            d->isRAWImage = offset == rawIFD;
            out.append(*d);
        }
    });
    return out;
}

std::optional<QVariantMap> TWLRAWImageDescription::metadataInEXIFHeader(const unsigned char* data, uint64_t length) {
    // Eight bytes cover the byte-order mark and the offset of the first IFD, which is all that is
    // read before the walk with its own checks.
    if (!data || length < 8) return std::nullopt;
    const auto order = byteOrder(data);
    if (!order) return std::nullopt;
    const bool bigEndian = *order;
    std::optional<QVariantMap> result;
    walkIFDChain(TiffBytes::u32(data + 4, bigEndian), data, length, bigEndian, [&](uint32_t offset) {
        // The newer map is the first argument, so on equal keys a later IFD in the chain overrides
        // an earlier one.
        if (auto d = fromIFD(offset, data, length, bigEndian, true); d && d->additionalMetadata)
            result = shallowMergeDictionary(d->additionalMetadata, result);
    });
    if (!nonEmpty(result)) return std::nullopt;
    return result;
}

std::optional<QVariantMap> TWLRAWImageDescription::metadataInEXIFHeader(const QByteArray& data) {
    return metadataInEXIFHeader(reinterpret_cast<const unsigned char*>(data.constData()), uint64_t(data.size()));
}

std::optional<QVariantMap> TWLRAWImageDescription::decoderProperties(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The size is invalid when the reader doesn't recognise the format or can't tell the size, and
    // then there are no properties at all.
    if (!size.isValid()) return std::nullopt;
    return QVariantMap{{K::PixelWidth, size.width()}, {K::PixelHeight, size.height()}};
}

std::optional<QVariantMap> TWLRAWImageDescription::metadataInJPEGHeader(const QByteArray& bytes) {
    if (bytes.isNull()) return std::nullopt;
    const auto properties = decoderProperties(bytes);
    const auto* d = reinterpret_cast<const unsigned char*>(bytes.constData());
    const uint64_t n = uint64_t(bytes.size());
    // More than 12 bytes are needed because the checks below read up to byte 11 and the TIFF
    // header starts at byte 12.
    if (n <= 12 || d[0] != 0xFF || d[1] != 0xD8) return properties;
    if (d[2] == 0xFF && d[3] == 0xE1) {
        if (std::memcmp(d + 6, kExifHeader, 6) != 0) return properties;
        // If the EXIF block yields nothing, the merge returns the decoder's properties unchanged;
        // otherwise the EXIF values win.
        return shallowMergeDictionary(metadataInEXIFHeader(d + 12, n - 12), properties);
    }
    if (d[2] == 0xFF && d[3] == 0xE0) {
        // A JFIF segment comes first, and its length counts its own two bytes but not the marker.
        // With l = 16 the next marker is at 20, its length at 22, the EXIF mark at 24 and the TIFF
        // header at 30, which is l + 14.
        const uint64_t l = TiffBytes::u16(d + 4, true);
        if (n < l + 14 || d[l + 4] != 0xFF || d[l + 5] != 0xE1 || std::memcmp(d + l + 8, kExifHeader, 6) != 0)
            return properties;
        const uint64_t l2 = TiffBytes::u16(d + l + 6, true);
        // The second length includes its own two bytes and the six-byte EXIF mark, hence the
        // minimum of 8. With l = 16 and l2 = 1000 the segment ends at 1022, and the block from 30
        // on has 992 bytes.
        if (l2 < 8 || l + l2 + 6 > n) return properties;
        return shallowMergeDictionary(metadataInEXIFHeader(d + l + 14, l2 - 8), properties);
    }
    return properties;
}

QString TWLRAWImageDescription::description() const {
    if (!isValidImage) return QStringLiteral("TWLRAWImageDescription: Not a valid image!");
    return QStringLiteral("TWLRAWImageDescription: Image size %1x%2, orientation: %3, JPEG?: %4, location: {%5, %6}")
        .arg(imageSize.width())
        .arg(imageSize.height())
        .arg(orientation)
        .arg(int(isStandardJPEG))
        .arg(sourceDataRange.location)
        .arg(sourceDataRange.length);
}

}  // namespace TarnwellCore
