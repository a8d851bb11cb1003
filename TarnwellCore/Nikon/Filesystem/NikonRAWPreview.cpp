/*
 * Walks a TIFF's directories breadth first from a queue of offsets and keeps the widest JPEG
 * found. Each directory can add its successor and its SubIFDs to the queue, and may itself
 * describe one JPEG candidate. A candidate counts once its range fits the data, its start marker
 * matches and its header yields a size.
 */
#include "TarnwellCore/Nikon/Filesystem/NikonRAWPreview.h"

#include <QBuffer>
#include <QImageReader>
#include <QList>

namespace TarnwellCore {

namespace {
constexpr int maximumIFDs = 32;

// Reads numbers in the file's byte order and gives none outside the data, so the walk can follow
// offsets taken from the file without checking them first.
struct Reader {
    QByteArrayView data;
    bool big = false;
    std::optional<quint32> u16(qsizetype at) const {
        if (at < 0 || at + 2 > data.size()) return std::nullopt;
        const quint8 a = quint8(data[at]), b = quint8(data[at + 1]);
        return big ? quint32((a << 8) | b) : quint32(a | (b << 8));
    }
    std::optional<quint32> u32(qsizetype at) const {
        if (at < 0 || at + 4 > data.size()) return std::nullopt;
        quint32 v = 0;
        // i counts from the least significant byte, which in big-endian data is the last of the
        // four, hence 3 - i.
        for (int i = 0; i < 4; ++i) v |= quint32(quint8(data[at + (big ? 3 - i : i)])) << (8 * i);
        return v;
    }
};

QSize jpegSize(QByteArrayView bytes) {
    // Wraps the bytes without copying them; they outlive the reader, which is local.
    QByteArray copy = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return reader.size();
}
}  // namespace

std::optional<NikonRAWPreview::Preview> NikonRAWPreview::widestEmbeddedJPEG(QByteArrayView data) {
    if (data.size() < 8) return std::nullopt;
    Reader r{data, false};
    // The order found here applies to all later reads; a start that matches neither mark ends the
    // search.
    if (data.startsWith("MM\0*")) r.big = true;
    else if (!data.startsWith("II*\0")) return std::nullopt;
    std::optional<Preview> best;
    QList<std::pair<quint32, int>> pending{{*r.u32(4), 0}};  // offset, SubIFD depth
    QList<quint32> seen;
    while (!pending.isEmpty() && seen.size() < maximumIFDs) {
        auto [offset, depth] = pending.takeFirst();
        // Offset 0 ends a chain, and skipping offsets already seen stops directories that point
        // back at each other.
        if (offset == 0 || seen.contains(offset)) continue;
        seen.append(offset);
        const auto count = r.u16(offset);
        if (!count) continue;
        quint32 jpegOffset = 0, jpegLength = 0, stripOffset = 0, stripLength = 0, compression = 0, orientation = 0;
        for (quint32 i = 0; i < *count; ++i) {
            // After a two-byte count come 12-byte entries: in a directory at 8, entry 1 starts at
            // 8 + 2 + 12 = 22.
            const qsizetype entry = qsizetype(offset) + 2 + 12 * qsizetype(i);
            const auto tag = r.u16(entry), type = r.u16(entry + 2), n = r.u32(entry + 4);
            if (!tag || !type || !n) break;
            // A type 3 value fills just the first two bytes of its field. Read as 32 bits in
            // big-endian data, 6 would come out as 393216.
            const auto value = *type == 3 ? r.u16(entry + 8) : r.u32(entry + 8);
            if (!value) break;
            switch (*tag) {
            case 259: compression = *value; break;
            case 273: stripOffset = *value; break;
            case 279: stripLength = *value; break;
            case 274: orientation = *value; break;
            case 513: jpegOffset = *value; break;
            case 514: jpegLength = *value; break;
            case 330:
                if (depth < 2) {
                    // A single offset sits in the entry itself; several are stored elsewhere, and
                    // the value points to that list.
                    if (*n == 1) {
                        pending.append({*value, depth + 1});
                    } else {
                        for (quint32 k = 0; k < *n && k < maximumIFDs; ++k)
                            if (const auto sub = r.u32(qsizetype(*value) + 4 * k)) pending.append({*sub, depth + 1});
                    }
                }
                break;
            default: break;
            }
        }
        // The link to the next directory follows the last entry. It is a sibling, so the depth
        // stays the same.
        if (const auto next = r.u32(qsizetype(offset) + 2 + 12 * qsizetype(*count))) pending.append({*next, depth});
        // The strip serves as the JPEG when no explicit offset was given and the compression is
        // one of these two.
        if (!jpegOffset && (compression == 6 || compression == 7)) jpegOffset = stripOffset, jpegLength = stripLength;
        // Added in 64 bits, because two 32-bit values could wrap round and pass the test.
        if (!jpegOffset || !jpegLength || qint64(jpegOffset) + qint64(jpegLength) > data.size()) continue;
        const QByteArrayView jpeg = data.sliced(jpegOffset, jpegLength);
        if (!jpeg.startsWith("\xFF\xD8")) continue;
        const QSize size = jpegSize(jpeg);
        if (!size.isValid()) continue;
        // Strictly wider, so of equal widths the first one found stays.
        if (!best || size.width() > best->size.width())
            best = Preview{qsizetype(jpegOffset), qsizetype(jpegLength), size, quint16(orientation)};
    }
    return best;
}

}  // namespace TarnwellCore
