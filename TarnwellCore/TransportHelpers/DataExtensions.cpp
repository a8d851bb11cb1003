/*
 * Byte-buffer helpers for hex text, UUIDs, splitting, UTF-16 decoding and zero trimming; input
 * that cannot be decoded gives none instead of a partial result.
 */
#include "TarnwellCore/TransportHelpers/DataExtensions.h"

namespace TarnwellCore {

QString hexDescription(QByteArrayView data) {
    const QByteArray hex = data.toByteArray().toHex();
    QString out;
    // Room for the digits and the spaces: 5 bytes make 10 digits and 10 / 8 = 1 space, 11
    // characters in all.
    out.reserve(hex.size() + hex.size() / 8);
    for (qsizetype i = 0; i < hex.size(); i += 8) {
        if (i) out += QLatin1Char(' ');
        out += QString::fromLatin1(hex.mid(i, 8));
    }
    return out;
}

std::optional<QUuid> uuidFromData(QByteArrayView data) {
    if (data.size() < 16) return std::nullopt;
    return QUuid::fromRfc4122(data.first(16));
}

QList<QByteArray> splitData(const QByteArray& data, const QByteArray& separator) {
    // An empty separator counts as not found, since the loop below could never advance past it.
    // Without a match the data comes back whole as one piece, even when it is empty.
    qsizetype found = separator.isEmpty() ? -1 : data.indexOf(separator);
    if (found < 0) return {data};
    QList<QByteArray> pieces;
    if (found > 0) pieces.append(data.left(found));
    for (;;) {
        const qsizetype start = found + separator.size();
        found = data.indexOf(separator, start);
        if (found < 0) {
            // Data ending in the separator adds no last piece: "a,,b," split at "," gives "a", ""
            // and "b".
            if (start < data.size()) pieces.append(data.mid(start));
            return pieces;
        }
        pieces.append(data.mid(start, found - start));
    }
}

std::optional<QString> decodeUtf16LittleEndian(QByteArrayView bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    if (bytes.isEmpty()) return QStringLiteral("");  // empty, not null
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    QString text(bytes.size() / 2, Qt::Uninitialized);
    // Built from single bytes, so the result does not depend on the host's byte order: 41 00 gives
    // U+0041.
    for (qsizetype i = 0; i < text.size(); ++i) text[i] = QChar(char16_t(p[2 * i] | (p[2 * i + 1] << 8)));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) return std::nullopt;
            // Steps over the low half of the pair, which would otherwise be refused as unpaired on
            // the next round.
            ++i;
        } else if (c.isLowSurrogate()) {
            return std::nullopt;
        }
    }
    return text;
}

QString trimmingZeroCharacters(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin).unicode() == 0) ++begin;
    while (end > begin && text.at(end - 1).unicode() == 0) --end;
    return text.mid(begin, end - begin);
}

}  // namespace TarnwellCore
