/*
 * Turns the raw bytes of an object's description into numbers, text and dates. The fixed part and
 * the strings are decoded by separate calls, and date() and name() then interpret single strings
 * from the result. Input that is too short or malformed gives an empty optional.
 */
#include "TarnwellCore/Nikon/Filesystem/NikonObjectInfo.h"

#include "TarnwellCore/TransportHelpers/DataExtensions.h"

#include <QTimeZone>

namespace TarnwellCore {

namespace {
// Low byte first: 01 30 reads as 0x3001. Neither helper checks bounds, so callers must.
quint16 u16At(QByteArrayView d, qsizetype at) { return quint16(quint8(d[at]) | (quint8(d[at + 1]) << 8)); }
quint32 u32At(QByteArrayView d, qsizetype at) {
    return quint32(quint8(d[at])) | (quint32(quint8(d[at + 1])) << 8) | (quint32(quint8(d[at + 2])) << 16) |
           (quint32(quint8(d[at + 3])) << 24);
}
}  // namespace

std::optional<PTPObjectInfo> PTPObjectInfo::fromData(QByteArrayView data) {
    // This one check covers the reads below, the last of which ends at byte 41.
    if (data.size() < length) return std::nullopt;
    PTPObjectInfo info;
    info.storageId = u32At(data, 0);
    info.objectFormat = u16At(data, 4);
    info.protectionStatus = u16At(data, 6);
    info.objectCompressedSize = u32At(data, 8);
    info.parentObject = u32At(data, 38);
    return info;
}

NikonObjectInfoStrings NikonObjectInfoStrings::fromPayload(QByteArrayView payload) {
    NikonObjectInfoStrings s;
    qsizetype at = 0;
    // The strings carry no tags, so their order alone tells which is which.
    for (std::optional<QString>* into : {&s.fileName, &s.captureDate, &s.modificationDate, &s.keywords}) {
        if (at >= payload.size()) break;
        const qsizetype units = quint8(payload[at]);
        if (units == 0) {
            ++at;
            continue;
        }
        // Strings already read are kept.
        if (at + 1 + 2 * units > payload.size()) break;
        QByteArrayView bytes = payload.sliced(at + 1, 2 * units);
        // units is at least 1 here, so two bytes exist to test.
        if (bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0) bytes.chop(2);
        if (const auto text = decodeUtf16LittleEndian(bytes)) *into = text->trimmed();
        at += 1 + 2 * units;
    }
    return s;
}

std::optional<QDateTime> NikonObjectInfoStrings::date(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    // Read in UTC directly: no local-time gap can move it.
    if (text->size() != 15 || text->at(8) != QLatin1Char('T')) return std::nullopt;
    // "20240131T120000" splits into "20240131" and "120000".
    const QDate day = QDate::fromString(text->left(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(text->mid(9), QStringLiteral("HHmmss"));
    if (!day.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(day, time, QTimeZone::utc());
}

std::optional<QString> NikonObjectInfoStrings::name(const std::optional<QString>& fileName) {
    if (!fileName) return std::nullopt;
    // A name without a backslash comes back whole.
    return fileName->section(QLatin1Char('\\'), -1);
}

}  // namespace TarnwellCore
