/*
 * Checks cloud values and converts document maps to and from a compact byte form. normalizeAt
 * reduces a value to the types the form can hold and reports the first thing it cannot take; it is
 * a step of its own, which encode does not call. The bytes are a version and then one tagged
 * value, in which lists and maps nest. decode runs a bounds-checked Reader over them and gives a
 * map only when the input is well formed to its last byte. The state kept between calls is a cache
 * of field names in each thread.
 */
#include "platform/cloud/ValueCodec.h"

#include "platform/cloud/CloudValue.h"
#include "platform/cloud/FieldValue.h"

#include <QDateTime>
#include <QtEndian>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::cloud::ValueCodec {

namespace {

// The numbers are part of the encoded bytes, so a new tag goes at the end; renumbering would make
// existing data read as other types.
enum Tag : quint8 { tNull = 0, tFalse, tTrue, tInt, tDouble, tTimestamp, tText, tBytes, tList, tMap };
constexpr quint8 formatVersion = 1;

std::optional<QVariant> normalizeAt(const QVariant& v, int depth, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<QVariant> {
        if (error) *error = why;
        return std::nullopt;
    };
    // The outermost value is at depth 0, and depth maxDepth is still accepted. decodeValue uses
    // the same bound, so nesting accepted here is accepted when read back.
    if (depth > maxDepth) return fail(QStringLiteral("value nested too deeply"));
    if (FieldValue::fromVariant(v)) return fail(QStringLiteral("a FieldValue cannot be used here"));
    switch (valueType(v)) {
    case ValueType::null:
        return nullValue();
    case ValueType::boolean:
        return QVariant(v.toBool());
    case ValueType::number:
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) return QVariant(v.toDouble());
        // The signed range ends at 9223372036854775807; one more would turn into a negative number
        // in toLongLong.
        if (v.typeId() == QMetaType::ULongLong && v.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return fail(QStringLiteral("integer out of the 64-bit signed range"));
        return QVariant::fromValue<qint64>(v.toLongLong());
    case ValueType::timestamp: {
        const QDateTime t = v.toDateTime();
        if (!t.isValid()) return fail(QStringLiteral("invalid timestamp"));
        // Keeps the instant to the millisecond and drops the zone: 12:00 at +02:00 becomes 10:00
        // UTC.
        return QVariant(QDateTime::fromMSecsSinceEpoch(t.toMSecsSinceEpoch(), Qt::UTC));
    }
    case ValueType::text:
        return QVariant(v.toString());
    case ValueType::bytes:
        return QVariant(v.toByteArray());
    case ValueType::list: {
        QVariantList out;
        for (const QVariant& e : v.toList()) {
            auto n = normalizeAt(e, depth + 1, error);
            if (!n) return std::nullopt;
            out.append(*n);
        }
        return QVariant(out);
    }
    case ValueType::map: {
        QVariantMap out;
        const QVariantMap m = v.toMap();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            if (it.key().isEmpty()) return fail(QStringLiteral("empty field name"));
            auto n = normalizeAt(it.value(), depth + 1, error);
            if (!n) return std::nullopt;
            out.insert(it.key(), *n);
        }
        return QVariant(out);
    }
    case ValueType::unsupported:
        break;
    }
    return fail(QStringLiteral("unsupported value type %1").arg(QString::fromLatin1(v.typeName())));
}

void put64(QByteArray& out, quint64 x) {
    char b[8];
    qToLittleEndian(x, b);
    out.append(b, 8);
}
void put32(QByteArray& out, quint32 x) {
    char b[4];
    qToLittleEndian(x, b);
    out.append(b, 4);
}
// The length counts bytes, not characters. The text "hi" becomes 06 02 00 00 00 68 69: the tag,
// the little-endian length, then the UTF-8.
void putBlob(QByteArray& out, quint8 tag, const QByteArray& blob) {
    out.append(char(tag));
    put32(out, quint32(blob.size()));
    out.append(blob);
}

void encodeValue(QByteArray& out, const QVariant& v) {
    switch (valueType(v)) {
    case ValueType::null:
    // An unsupported value becomes null here without any report, so a caller that needs to hear of
    // it has to call normalize first.
    case ValueType::unsupported:
        out.append(char(tNull));
        return;
    case ValueType::boolean:
        out.append(char(v.toBool() ? tTrue : tFalse));
        return;
    case ValueType::number:
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
            const double d = v.toDouble();
            quint64 bits;
            std::memcpy(&bits, &d, 8);
            out.append(char(tDouble));
            put64(out, bits);
        } else {
            out.append(char(tInt));
            put64(out, quint64(v.toLongLong()));
        }
        return;
    case ValueType::timestamp:
        out.append(char(tTimestamp));
        put64(out, quint64(v.toDateTime().toMSecsSinceEpoch()));
        return;
    case ValueType::text:
        putBlob(out, tText, v.toString().toUtf8());
        return;
    case ValueType::bytes:
        putBlob(out, tBytes, v.toByteArray());
        return;
    case ValueType::list: {
        const QVariantList l = v.toList();
        out.append(char(tList));
        put32(out, quint32(l.size()));
        for (const QVariant& e : l) encodeValue(out, e);
        return;
    }
    case ValueType::map: {
        const QVariantMap m = v.toMap();
        out.append(char(tMap));
        put32(out, quint32(m.size()));
        // QVariantMap iterates in key order, which decodeValue counts on when it appends. A key
        // has a length but no tag, so the smallest entry is 4 length bytes and the 1 tag byte of
        // its value.
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            const QByteArray k = it.key().toUtf8();
            put32(out, quint32(k.size()));
            out.append(k);
            encodeValue(out, it.value());
        }
        return;
    }
    }
}

// Reads forward through bytes it does not own, so the array must outlive it. Each read checks what
// is left before it takes anything and returns false when that is too little. After a failure the
// position may already be past a length, so callers give up instead of trying again.
class Reader {
public:
    explicit Reader(const QByteArray& b) : p_(b.constData()), end_(b.constData() + b.size()) {}
    bool atEnd() const { return p_ == end_; }
    qsizetype left() const { return end_ - p_; }
    bool byte(quint8& x) {
        if (left() < 1) return false;
        x = quint8(*p_++);
        return true;
    }
    bool u32(quint32& x) {
        if (left() < 4) return false;
        x = qFromLittleEndian<quint32>(p_);
        p_ += 4;
        return true;
    }
    bool u64(quint64& x) {
        if (left() < 8) return false;
        x = qFromLittleEndian<quint64>(p_);
        p_ += 8;
        return true;
    }
    // A length-prefixed run of bytes, in place.
    bool span(const char*& data, qsizetype& size) {
        quint32 n;
        if (!u32(n) || qsizetype(n) > left()) return false;
        data = p_;
        size = qsizetype(n);
        p_ += n;
        return true;
    }
    bool blob(QByteArray& x) {
        const char* data;
        qsizetype size;
        if (!span(data, size)) return false;
        x = QByteArray(data, size);
        return true;
    }
    bool text(QString& x) {
        const char* data;
        qsizetype size;
        if (!span(data, size)) return false;
        x = QString::fromUtf8(data, size);
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

// Field names repeat from document to document: each thread keeps the
// ones it decoded last, so that equal names share one string.
struct ViewHash {
    using is_transparent = void;
    // With is_transparent here and std::equal_to<> in the map, find takes a string_view, so a hit
    // needs no std::string.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
bool fieldName(Reader& r, QString& out) {
    constexpr qsizetype longest = 64;
    constexpr size_t kept = 512;
    thread_local std::unordered_map<std::string, QString, ViewHash, std::equal_to<>> names;
    const char* data;
    qsizetype size;
    if (!r.span(data, size)) return false;
    // Longer names bypass the cache; together with the cap on entries this bounds what each thread
    // keeps.
    if (size > longest) {
        out = QString::fromUtf8(data, size);
        return true;
    }
    const std::string_view bytes(data, size_t(size));
    if (auto it = names.find(bytes); it != names.end()) {
        out = it->second;
        return true;
    }
    // Starts over when full instead of tracking which names are old. Names handed out before stay
    // valid, since each QString holds its own share of the text.
    if (names.size() >= kept) names.clear();
    out = QString::fromUtf8(data, size);
    names.emplace(std::string(bytes), out);
    return true;
}

bool decodeValue(Reader& r, QVariant& out, int depth) {
    if (depth > maxDepth) return false;
    quint8 tag;
    if (!r.byte(tag)) return false;
    quint64 x;
    quint32 n;
    QByteArray b;
    switch (tag) {
    case tNull: out = nullValue(); return true;
    case tFalse: out = false; return true;
    case tTrue: out = true; return true;
    case tInt:
        if (!r.u64(x)) return false;
        out = QVariant::fromValue<qint64>(qint64(x));
        return true;
    case tDouble: {
        if (!r.u64(x)) return false;
        double d;
        std::memcpy(&d, &x, 8);
        out = d;
        return true;
    }
    case tTimestamp:
        if (!r.u64(x)) return false;
        out = QDateTime::fromMSecsSinceEpoch(qint64(x), Qt::UTC);
        return true;
    case tText: {
        QString t;
        if (!r.text(t)) return false;
        out = std::move(t);
        return true;
    }
    case tBytes:
        if (!r.blob(b)) return false;
        out = b;
        return true;
    case tList: {
        // Every element takes at least one byte: a count beyond that is corrupt.
        if (!r.u32(n) || qsizetype(n) > r.left()) return false;
        QVariantList l;
        // The count was checked against the bytes left, so a corrupt one cannot ask for more
        // elements than the input has bytes.
        l.reserve(n);
        for (quint32 i = 0; i < n; ++i) {
            QVariant e;
            if (!decodeValue(r, e, depth + 1)) return false;
            l.append(e);
        }
        out = l;
        return true;
    }
    case tMap: {
        // An entry takes at least 5 bytes, as an empty name with a null value does. With 23 bytes
        // left, a count above 4 is refused before any entry is read.
        if (!r.u32(n) || qsizetype(n) > r.left() / 5) return false;
        QVariantMap m;
        QString key;
        for (quint32 i = 0; i < n; ++i) {
            QVariant e;
            if (!fieldName(r, key) || !decodeValue(r, e, depth + 1)) return false;
            // The end position is only a hint: a name out of order still lands in its place, and a
            // repeated one replaces the earlier value.
            m.insert(m.cend(), key, std::move(e));  // stored in key order: appends
        }
        out = m;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

std::optional<QVariant> normalize(const QVariant& value, QString* error) { return normalizeAt(value, 0, error); }

std::optional<QVariantMap> normalizeMap(const QVariantMap& map, QString* error) {
    auto v = normalizeAt(QVariant(map), 0, error);
    if (!v) return std::nullopt;
    return v->toMap();
}

// The map {a: true} gives 12 bytes: version 01, map tag 09, count 01 00 00 00, name length 01 00
// 00 00, the letter 61, and 02 for true.
QByteArray encode(const QVariantMap& document) {
    QByteArray out;
    out.append(char(formatVersion));
    encodeValue(out, QVariant(document));
    return out;
}

std::optional<QVariantMap> decode(const QByteArray& bytes) {
    Reader r(bytes);
    quint8 version;
    if (!r.byte(version) || version != formatVersion) return std::nullopt;
    QVariant v;
    // Bytes left over after the value refuse the document just as missing ones do, and so does an
    // outermost value that is not a map.
    if (!decodeValue(r, v, 0) || !r.atEnd() || v.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return v.toMap();
}

}  // namespace platform::cloud::ValueCodec
