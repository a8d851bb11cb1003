/*
 * Decodes little-endian object data from listings, events and rating payloads. Listing and event
 * layouts are cut up and joined again as one 36-byte record, with name and date beside it, so
 * handle, size and parent sit at the same offsets whatever the source. entriesInPayload finds the
 * bounds of each record and hands its bytes to parseRawObjectInfo; entryFromObjectEvent handles a
 * single event. Nothing is kept between calls.
 */
#include "TarnwellCore/Canon/Filesystem/RVEOSObjectInfo.h"

#include <QTimeZone>
#include <QtEndian>

namespace TarnwellCore {

namespace {
// Gives 0 unless all four bytes are present.
quint32 u32At(const QByteArray& b, qsizetype offset) {
    return offset >= 0 && offset + 4 <= b.size() ? qFromLittleEndian<quint32>(b.constData() + offset) : 0;
}

// UTF-8 from `offset` to the first zero byte or the end; its byte length in `length`.
QString utf8Name(const QByteArray& b, qsizetype offset, qsizetype* length) {
    if (offset >= b.size()) {
        *length = 0;
        return {};
    }
    qsizetype end = b.indexOf('\0', offset);
    // An unterminated name takes all the rest, so the legacy layouts then find no room for a date.
    if (end < 0) end = b.size();
    *length = end - offset;
    return QString::fromUtf8(b.constData() + offset, *length);
}

// `units` UTF-16LE code units from `offset`, each kept to its low byte.
QString lowByteName(const QByteArray& b, qsizetype offset, qsizetype units) {
    QString name;
    name.reserve(units);
    // The bytes are indexed unchecked: the caller must have made sure that 2 * units of them
    // follow offset.
    for (qsizetype i = 0; i < units; ++i) name.append(QChar(uchar(b[offset + 2 * i])));
    return name;
}

// The record must be exactly 36 bytes, because the result of fromBytes is dereferenced without a
// test.
EOSObjectInfoEntry entry(const QByteArray& record, QString name, std::optional<QDateTime> date) {
    return {*EOSObjectInfo64BitEx::fromBytes(record), std::move(name), std::move(date)};
}
}  // namespace

std::optional<EOSObjectInfo64BitEx> EOSObjectInfo64BitEx::fromBytes(const QByteArray& bytes) {
    if (bytes.size() != length) return std::nullopt;
    return EOSObjectInfo64BitEx(bytes);
}

quint32 EOSObjectInfo64BitEx::u32(qsizetype offset) const { return u32At(bytes_, offset); }

// Needs no bounds check, since bytes_ is 36 bytes long after either constructor.
quint64 EOSObjectInfo64BitEx::size() const { return qFromLittleEndian<quint64>(bytes_.constData() + 20); }

namespace RVEOSObjectInfo {

std::optional<QDateTime> dateFromSeconds(quint32 seconds) {
    if (seconds == 0) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc());
}

std::optional<EOSObjectInfoEntry> parseRawObjectInfo(const QByteArray& raw, EOSObjectInfoLayout layout) {
    switch (layout) {
    case EOSObjectInfoLayout::Legacy: {
        // 32 fixed bytes, the zero byte of an empty name and a four-byte date make 37.
        if (raw.size() < 37) return std::nullopt;
        QByteArray record = raw.left(16);
        record.append(raw.mid(16, 4));                    // attributes
        record.append(raw.mid(20, 4)).append(4, '\0');    // size, widened
        record.append(raw.mid(24, 4));                    // parent
        record.append(raw.mid(28, 4));
        qsizetype nameLength = 0;
        QString name = utf8Name(raw, 32, &nameLength);
        std::optional<QDateTime> date;
        // 33 is the fixed part plus the zero byte. With 41 bytes and a four-byte name, 41 - 4 - 33
        // = 4, so a date follows; with less left, the last four bytes would overlap the name.
        if (raw.size() - nameLength - 33 >= 4) date = dateFromSeconds(u32At(raw, raw.size() - 4));
        return entry(record, std::move(name), date);
    }
    case EOSObjectInfoLayout::Legacy64Bit: {
        if (raw.size() < 41) return std::nullopt;
        qsizetype nameLength = 0;
        QString name = utf8Name(raw, 36, &nameLength);
        std::optional<QDateTime> date;
        if (raw.size() - nameLength - 37 >= 4) date = dateFromSeconds(u32At(raw, raw.size() - 4));
        return entry(raw.left(36), std::move(name), date);
    }
    case EOSObjectInfoLayout::Modern: {
        if (raw.size() < 45) return std::nullopt;
        // The count includes the terminator: n = 5 needs 55 bytes and gives a name of four
        // characters.
        const qsizetype n = uchar(raw[44]);
        if (raw.size() < 45 + 2 * n) return std::nullopt;
        QByteArray record = raw.mid(4, 20);                 // handle, storage, format, word, attributes
        record.append(raw.mid(24, 8));                      // size
        record.append(raw.mid(32, 4)).append(raw.mid(36, 4));
        return entry(record, n == 0 ? QString() : lowByteName(raw, 45, n - 1), dateFromSeconds(u32At(raw, 40)));
    }
    }
    return std::nullopt;
}

QList<std::optional<EOSObjectInfoEntry>> entriesInPayload(const QByteArray& payload, EOSObjectInfoLayout layout) {
    QList<std::optional<EOSObjectInfoEntry>> entries;
    if (payload.size() < 4) return entries;
    const quint32 count = u32At(payload, 0);
    qsizetype offset = 4;
    // Every record moves on by at least 4 bytes, so the walk ends with the bytes.
    for (quint32 i = 0; i < count && offset < payload.size(); ++i) {
        const qsizetype left = payload.size() - offset;
        if (layout == EOSObjectInfoLayout::Modern) {
            if (left < 45) break;
            const qsizetype length = 45 + 2 * qsizetype(uchar(payload[offset + 44]));
            if (length > left) break;
            entries.append(parseRawObjectInfo(payload.mid(offset, length), layout));
            offset += length;
            continue;
        }
        if (left < 4) break;
        // The length word counts itself, so d = 41 means a raw record of 37 bytes.
        const quint32 d = u32At(payload, offset);
        if (d == 4) {
            entries.append(std::nullopt);
            offset += 4;
            continue;
        }
        if (d < 4 || qsizetype(d) > left) break;
        entries.append(parseRawObjectInfo(payload.mid(offset + 4, qsizetype(d) - 4), layout));
        offset += qsizetype(d);
    }
    return entries;
}

std::optional<QHash<quint32, qint64>> ratingsInPayload(const QByteArray& payload) {
    if (payload.size() < 4) return std::nullopt;
    QHash<quint32, qint64> ratings;
    const quint32 count = u32At(payload, 0);
    qsizetype offset = 4;
    for (quint32 i = 0; i < count; ++i) {
        if (payload.size() - offset < 4) break;
        const quint32 length = u32At(payload, offset);
        // A zero length would keep the walk on the same spot. Either way out keeps the ratings
        // read so far.
        if (length == 0 || qsizetype(length) > payload.size() - offset) break;
        const qsizetype end = offset + qsizetype(length);
        if (length >= 13) {
            const quint32 handle = u32At(payload, offset + 4);
            // Entries of three words start at 12, so a 36-byte block has room for two, at 12 and
            // 24.
            qsizetype at = offset + 12;
            while (at + 12 <= end) {
                const quint32 entryLength = u32At(payload, at);
                if (entryLength == 0) break;
                // Stored before the entry's length is compared with the block, as the loop
                // condition already covers these three words. A later match for the same handle
                // replaces the earlier one.
                if (u32At(payload, at + 4) == 1) ratings.insert(handle, qint64(u32At(payload, at + 8)));
                if (qsizetype(entryLength) > end - at) break;
                at += qsizetype(entryLength);
            }
        }
        offset = end;
    }
    return ratings;
}

qsizetype leastObjectEventLength(quint32 code) {
    switch (code) {
    case 0xC181: case 0xC187: return 32;
    case 0xC1A7: case 0xC1A8: return 36;
    case 0xC1B6: case 0xC1B7: return 41;
    default: return 0;
    }
}

std::optional<EOSObjectInfoEntry> entryFromObjectEvent(quint32 code, const QByteArray& p) {
    const qsizetype least = leastObjectEventLength(code);
    // Unlisted codes stop here, so the default branch below sees only 0xC1B6 and 0xC1B7.
    if (least == 0 || p.size() < least) return std::nullopt;
    qsizetype nameLength = 0;
    switch (code) {
    case 0xC181: case 0xC187: {
        QByteArray record = p.left(24);
        // Four zero bytes after the 32-bit size widen it to 64 bits and move the parent from 24 to
        // 28.
        record.append(4, '\0').append(p.mid(24, 8));
        QString name = utf8Name(p, 32, &nameLength);
        return entry(record, std::move(name), dateFromSeconds(u32At(p, p.size() - 4)));
    }
    case 0xC1A7: case 0xC1A8: {
        QString name = utf8Name(p, 36, &nameLength);
        return entry(p.left(36), std::move(name), dateFromSeconds(u32At(p, p.size() - 4)));
    }
    default: {
        const qsizetype n = uchar(p[40]);
        if (p.size() < 41 + 2 * n) return std::nullopt;
        // mid copies the units out, so they are not read in place at the odd offset 41. Both bytes
        // of each unit are used, unlike in lowByteName.
        const QString name = n <= 1 ? QString()
                                    : QString::fromUtf16(reinterpret_cast<const char16_t*>(p.mid(41, 2 * (n - 1)).constData()),
                                                         n - 1);
        return entry(p.left(36), name, dateFromSeconds(u32At(p, 36)));
    }
    }
}

}  // namespace RVEOSObjectInfo

}  // namespace TarnwellCore
