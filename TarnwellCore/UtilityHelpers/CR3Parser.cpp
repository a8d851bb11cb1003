/*
 * Extracts the thumbnail, preview, metadata and large JPEG from a CR3 file held in memory. The
 * top-level walk opens uuid and moov boxes, whose children are dispatched by type, and the
 * findings gather in the parser's fields. Each box is read through a view of its own, so lengths
 * inside it are measured against that box. A malformed box ends the walk by exception, but what
 * was found before it is still returned.
 */
#include "TarnwellCore/UtilityHelpers/CR3Parser.h"

#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"

#include <QStringDecoder>
#include <QUuid>
#include <functional>

namespace TarnwellCore {

namespace {

using Error = DataReader::DataReaderError;

const QUuid kCanonMetadataBox = QUuid::fromString(QStringLiteral("85c0b687-820f-11e0-8111-f4ce462b6a48"));
const QUuid kPreviewBox = QUuid::fromString(QStringLiteral("eaf42b5e-1c98-4b88-b9fb-b7dc406e4d16"));

// A reader over [from, to) of the reader's data, sharing its bytes.
DataReader viewOf(const DataReader& reader, qint64 from, qint64 to) {
    // No bytes are copied, so the source array must outlive the view. Nothing is checked here
    // either: callers make sure that from <= to and that to lies within the data.
    return DataReader(QByteArray::fromRawData(reader.data().constData() + from, to - from));
}

// Gives nothing for invalid UTF-8 instead of a text with replacement characters, so callers can
// tell a broken type.
std::optional<QString> utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

uint64_t readBigEndian64(DataReader& r) {
    // Two statements, because the operands of | have no fixed order of evaluation and the halves
    // could be swapped. Words 1 and 2 give 4294967298.
    const uint64_t hi = r.readFourByteBigEndianUnsignedInt();
    return (hi << 32) | r.readFourByteBigEndianUnsignedInt();
}

// Walks the child boxes of the reader's content, handing each to visit with
// a reader positioned after its type.
void walkBoxes(DataReader& reader, const std::function<void(const QString&, DataReader&)>& visit) {
    while (!reader.isAtEnd()) {
        const qint64 start = reader.offset();
        if (reader.remaining() < 4) throw Error(Error::Code::outOfBounds);
        const qint64 size = reader.readFourByteBigEndianUnsignedInt();
        // A smaller size could not cover its own field, and 0 would keep the walk at the same box
        // forever.
        if (size < 4) throw Error(Error::Code::outOfBounds);
        // The size counts its own field and the type: a box at 100 with size 24 ends at 124, its
        // view starts at 104, and the visitor has 16 bytes of content left.
        const qint64 end = start + size;
        if (end > reader.data().size()) throw Error(Error::Code::outOfBounds);
        // Moved on before the visit, so the walk resumes at the next box however much the visitor
        // reads.
        reader.setOffset(end);
        DataReader box = viewOf(reader, start + 4, end);
        const auto type = utf8(box.readData(4));
        if (!type) throw CR3Parser::CR3ParsingError();
        visit(*type, box);
    }
}

}  // namespace

std::optional<QVariantMap> CR3Parser::extractPreviewAndThumbnail(const QByteArray& data) {
    CR3Parser parser;
    DataReader reader(data);
    try {
        while (reader.remaining() >= 4) {
            const qint64 start = reader.offset();
            const qint64 size = reader.readFourByteBigEndianUnsignedInt();
            qint64 end;
            // A size of 1 stretches the box to the end of the data, which makes it the last one
            // visited. An unusable size stops the walk without an exception.
            if (size == 1)
                end = data.size();
            else if (size < 4 || start + size > data.size())
                break;
            else
                end = start + size;
            reader.setOffset(end);
            DataReader box = viewOf(reader, start + 4, end);
            const auto typeBytes = box.tryReadData(4);
            if (!typeBytes) break;
            const auto type = utf8(*typeBytes);
            if (!type) break;
            if (*type == QLatin1String("uuid"))
                parser.parseUUIDBox(box);
            else if (*type == QLatin1String("moov"))
                parser.parseMovieBox(box);
        }
    } catch (const Error&) {
    } catch (const CR3ParsingError&) {
    }

    QVariantMap result;
    if (parser.previewImageData && !parser.previewImageData->isEmpty())
        result.insert(CR3PreviewImage, *parser.previewImageData);
    if (parser.thumbnailImageData && !parser.thumbnailImageData->isEmpty())
        result.insert(CR3ThumbnailImage, *parser.thumbnailImageData);
    if (parser.metadata) result.insert(CR3ImageMetadata, *parser.metadata);
    // The range comes from numbers in the file and is first held against the data here; an empty
    // one or one past the end gives no large preview.
    if (const auto& r = parser.largePreviewRange; r && r->second > r->first && r->second <= data.size())
        result.insert(CR3LargePreviewImage, data.mid(r->first, r->second - r->first));
    if (result.isEmpty()) return std::nullopt;
    return result;
}

void CR3Parser::parseMovieBox(DataReader& reader) {
    walkBoxes(reader, [this](const QString& type, DataReader& box) {
        if (type == QLatin1String("uuid"))
            parseUUIDBox(box);
        else if (type == QLatin1String("trak"))
            parseChildBoxes(box);
    });
}

void CR3Parser::parseUUIDBox(DataReader& reader) {
    const QUuid uuid = QUuid::fromRfc4122(reader.readData(16));
    // The children of this box start 8 bytes after the UUID, those of the metadata box directly
    // after it.
    if (uuid == kPreviewBox) {
        reader.readFourByteBigEndianUnsignedInt();
        reader.readFourByteBigEndianUnsignedInt();
        parseChildBoxes(reader);
    } else if (uuid == kCanonMetadataBox) {
        parseChildBoxes(reader);
    }
}

void CR3Parser::parseChildBoxes(DataReader& reader) {
    walkBoxes(reader, [this](const QString& type, DataReader& box) {
        // In both image boxes the picture starts 16 bytes after the type; its length is at byte 8
        // in THMB and at byte 12 in PRVW. A later box of the same type replaces the earlier
        // picture.
        if (type == QLatin1String("THMB")) {
            box.readFourByteBigEndianUnsignedInt();
            box.readTwoByteBigEndianUnsignedInt();
            box.readTwoByteBigEndianUnsignedInt();
            const quint32 n = box.readFourByteBigEndianUnsignedInt();
            box.readFourByteBigEndianUnsignedInt();
            thumbnailImageData = box.readData(n);
        } else if (type == QLatin1String("PRVW")) {
            box.readData(6);
            for (int i = 0; i < 3; ++i) box.readTwoByteBigEndianUnsignedInt();
            const quint32 n = box.readFourByteBigEndianUnsignedInt();
            previewImageData = box.readData(n);
        } else if (type == QLatin1String("CMT1") || type == QLatin1String("CMT2")) {
            parseMetadataBox(box);
        } else if (type == QLatin1String("mdia") || type == QLatin1String("minf")) {
            // A track reaches its sample table by way of mdia, minf and stbl, so these two are
            // only passed through.
            parseChildBoxes(box);
        } else if (type == QLatin1String("stbl")) {
            parseSampleTableBox(box);
        }
    });
}

// Runs for each CMT1 and CMT2 box, so the maps are merged rather than replaced; a block without
// metadata leaves the earlier result alone.
void CR3Parser::parseMetadataBox(DataReader& reader) {
    const QByteArray block = reader.readData(reader.remaining());
    const auto found = TWLRAWImageDescription::metadataInEXIFHeader(block);
    if (!found) return;
    metadata = TWLRAWImageDescription::shallowMergeDictionary(found, metadata.value_or(QVariantMap{}));
}

// The three boxes may come in any order, so their values wait in locals and the range is set only
// after the walk, once all were seen and the sample is a JPEG. With several such tracks the last
// one counts.
void CR3Parser::parseSampleTableBox(DataReader& reader) {
    uint32_t sampleSize = 0;
    uint64_t chunkOffset = 0;
    bool sizesSeen = false, offsetsSeen = false;
    std::optional<bool> isJPEG;
    walkBoxes(reader, [&](const QString& type, DataReader& box) {
        if (type == QLatin1String("stsz")) {
            box.readFourByteBigEndianUnsignedInt();
            const quint32 s = box.readFourByteBigEndianUnsignedInt();
            box.readFourByteBigEndianUnsignedInt();
            // A nonzero common size applies to every sample; with 0 the first entry of the size
            // table is taken. An empty table gives 0, and the empty range is dropped later.
            sampleSize = s != 0 ? s : (box.remaining() >= 4 ? box.readFourByteBigEndianUnsignedInt() : 0);
            sizesSeen = true;
        } else if (type == QLatin1String("co64")) {
            // Passes over the 8 bytes before the table; only the first chunk offset is used.
            readBigEndian64(box);
            chunkOffset = readBigEndian64(box);
            offsetsSeen = true;
        } else if (type == QLatin1String("stsd")) {
            isJPEG = sampleDescriptionIsJPEG(box);
        }
    });
    // An offset that does not fit a signed 64-bit range gives no range.
    if (isJPEG.value_or(false) && sizesSeen && offsetsSeen && chunkOffset <= uint64_t(INT64_MAX) - sampleSize)
        largePreviewRange = std::pair<int64_t, int64_t>(int64_t(chunkOffset), int64_t(chunkOffset + sampleSize));
}

bool CR3Parser::sampleDescriptionIsJPEG(DataReader& reader) {
    reader.readFourByteBigEndianUnsignedInt();
    reader.readFourByteBigEndianUnsignedInt();
    const qint64 entrySize = reader.readFourByteBigEndianUnsignedInt();
    // The entry size includes its own 4 bytes, already read, so the entry begins at its type.
    DataReader entry(reader.readData(entrySize - 4));
    const auto type = utf8(entry.readData(4));
    if (!type) throw CR3ParsingError();
    if (*type != QLatin1String("CRAW")) return false;
    entry.readData(36);
    // Counted from the entry's type, 4 + 36 + 46 + 4 puts the tag tested below at byte 90.
    entry.setOffset(entry.offset() + 46);
    entry.readFourByteBigEndianUnsignedInt();
    const auto tested = utf8(entry.readData(4));
    // An unreadable tag counts as not JPEG, whereas an unreadable type above throws.
    return tested && *tested == QLatin1String("JPEG");
}

}  // namespace TarnwellCore
