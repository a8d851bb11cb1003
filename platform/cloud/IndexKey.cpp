/*
 * Builds keys by appending parts to one byte array: putValue writes a type byte, then the body in
 * the form for that type. Fixed-size numbers are stored so that unsigned byte order is numeric
 * order. Parts of varying length end in a marker that sorts below any continuation, so a prefix
 * comes before the longer value. The entries of a document use these same keys for its id, fields
 * and list elements.
 */
#include "platform/cloud/IndexKey.h"

#include "platform/cloud/CloudValue.h"

#include <QDateTime>
#include <QSet>
#include <cmath>
#include <cstring>

namespace platform::cloud::IndexKey {

namespace {

// Highest byte first, so that memcmp meets the most significant difference first.
void put64(QByteArray& out, quint64 x) {
    for (int shift = 56; shift >= 0; shift -= 8) out.append(char(quint8(x >> shift)));
}
// Flipping the sign bit moves negatives below positives: -1 becomes 7F FF..., 0 becomes 80 00...
// and 1 becomes 80 00...01.
void putSigned(QByteArray& out, qint64 x) { put64(out, quint64(x) ^ (quint64(1) << 63)); }

void putDouble(QByteArray& out, double d) {
    if (d == 0) d = 0;  // -0.0 equals 0.0
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    // Negative doubles have larger bits the smaller they are, so all their bits are inverted; the
    // others only get the top bit set. -2.0 starts with 3F FF, -1.0 with 40 0F and 1.0 with BF F0.
    put64(out, (bits >> 63) ? ~bits : bits | (quint64(1) << 63));
}

// Code units in compareText's order (surrogates after U+E000..U+FFFF),
// one to three bytes each, never starting with 0; 0 ends the text.
void putText(QByteArray& out, const QString& s) {
    for (const QChar c : s) {
        quint32 u = c.unicode();
        if (u >= 0xD800 && u <= 0xDFFF) u += 0x2000;
        else if (u >= 0xE000) u -= 0x800;
        // The added 1 keeps a zero code unit apart from the end mark. The first byte shows the
        // length and rises with it: "A" (0x41) gives 42, 0xE9 gives 80 EA, and the highest v gives
        // C1 00 00.
        const quint32 v = u + 1;  // 1 .. 0x10000
        if (v < 0x80) {
            out.append(char(v));
        } else if (v < 0x4000) {
            out.append(char(0x80 | (v >> 8)));
            out.append(char(v & 0xFF));
        } else {
            out.append(char(0xC0 | (v >> 16)));
            out.append(char((v >> 8) & 0xFF));
            out.append(char(v & 0xFF));
        }
    }
    out.append('\0');
}

// Bytes with 0 escaped as 0 0xFF; 0 1 ends them.
void putBytes(QByteArray& out, const QByteArray& b) {
    for (const char c : b) {
        out.append(c);
        // The end 0 1 sorts below an escaped 0 FF, so "x" comes before "x" followed by a zero
        // byte.
        if (c == 0) out.append(char(0xFF));
    }
    out.append('\0');
    out.append('\1');
}

void putNumber(QByteArray& out, const QVariant& v) {
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        // NaN is a lone 0 and so sorts below the other numbers, which start with 1.
        if (std::isnan(d)) {
            out.append('\0');
            return;
        }
        out.append('\1');
        putDouble(out, d);
        putSigned(out, 0);
        return;
    }
    // The nearest double, then the exact distance to it: integers beyond
    // 2^53 keep their order among themselves and against doubles.
    const qint64 x = v.toLongLong();
    const double d = double(x);
    out.append('\1');
    putDouble(out, d);
    // 2^53+1 gives the double 2^53 and distance 1, so it sorts just after 2^53. The 128-bit step
    // is needed because the largest qint64 rounds up to 2^63, which qint64 cannot hold.
    putSigned(out, qint64(__int128(x) - __int128(d)));
}

void putValue(QByteArray& out, const QVariant& v) {
    const ValueType type = valueType(v);
    // The added 1 keeps 0 free for the end of a list.
    out.append(char(int(type) + 1));
    switch (type) {
    case ValueType::null:
    case ValueType::unsupported:
        return;
    case ValueType::boolean:
        out.append(char(v.toBool() ? 1 : 0));
        return;
    case ValueType::number:
        putNumber(out, v);
        return;
    case ValueType::timestamp:
        putSigned(out, v.toDateTime().toMSecsSinceEpoch());
        return;
    case ValueType::text:
        putText(out, v.toString());
        return;
    case ValueType::bytes:
        putBytes(out, v.toByteArray());
        return;
    case ValueType::list:
        for (const QVariant& e : v.toList()) putValue(out, e);
        out.append('\0');
        return;
    case ValueType::map: {
        const QVariantMap m = v.toMap();
        // QVariantMap iterates in key order, so equal maps give equal bytes however they were
        // filled.
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            out.append('\1');
            putText(out, it.key());
            putValue(out, it.value());
        }
        out.append('\0');
        return;
    }
    }
}

void addEntries(QList<Entry>& out, QStringList& path, const QVariantMap& map) {
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // The path is shared by the whole recursion; each step must remove what it added.
        path.append(it.key());
        const QByteArray p = ofPath(path);
        out.append({p, Kind::value, ofValue(it.value())});
        switch (valueType(it.value())) {
        case ValueType::list: {
            // Compared by key, so 1 and 1.0 in one list make a single element entry.
            QSet<QByteArray> seen;
            for (const QVariant& e : it.value().toList()) {
                QByteArray key = ofValue(e);
                if (!seen.contains(key)) {
                    seen.insert(key);
                    out.append({p, Kind::element, std::move(key)});
                }
            }
            break;
        }
        case ValueType::map:
            addEntries(out, path, it.value().toMap());
            break;
        default:
            break;
        }
        path.removeLast();
    }
}

}  // namespace

QByteArray ofValue(const QVariant& value) {
    QByteArray out;
    putValue(out, value);
    return out;
}

QByteArray ofPath(const QStringList& segments) {
    QByteArray out;
    for (const QString& s : segments) putText(out, s);
    return out;
}

QList<Entry> entriesOf(const QString& id, const QVariantMap& data) {
    QList<Entry> out;
    out.append({QByteArray(), Kind::value, ofValue(id)});
    QStringList path;
    addEntries(out, path, data);
    return out;
}

}  // namespace platform::cloud::IndexKey
