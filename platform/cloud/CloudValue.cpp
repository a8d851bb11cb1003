/*
 * Gives variants one sort order: first by kind of value, then by content within the kind.
 * valueType sorts the Qt types into kinds, and compareValues picks the comparison for the kind,
 * calling itself for lists and maps. Results are -1, 0 or 1.
 */
#include "platform/cloud/CloudValue.h"

#include <QDateTime>
#include <cmath>
#include <cstring>

namespace platform::cloud {

namespace {

int sign(long double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }
template <class T>
int cmp(const T& a, const T& b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Bool is left out, as it is a kind of its own and not a number.
bool isIntegerType(int id) {
    switch (id) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// Code point order: a surrogate (a character above U+FFFF) sorts after U+E000..U+FFFF.
int compareText(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y) continue;
        const bool xs = x >= 0xD800 && x <= 0xDFFF, ys = y >= 0xD800 && y <= 0xDFFF;
        // U+1F600 starts with the unit 0xD83D, which is below 0xFF01, yet its code point is
        // higher, so it must sort after U+FF01. Two surrogates already compare in code point
        // order.
        if (xs != ys && (xs ? y >= 0xE000 : x >= 0xE000)) return xs ? 1 : -1;
        return x < y ? -1 : 1;
    }
    // All shared units are equal, so the shorter text, a prefix of the other, comes first.
    return cmp(a.size(), b.size());
}

// The value itself when the variant holds exactly T (the stored forms),
// else a converted copy kept in storage.
template <class T>
const T& as(const QVariant& v, T&& storage = T()) {
    // The default storage is a temporary that dies with the calling expression, so a caller must
    // use the result there or copy it, as the list and map cases do.
    if (v.metaType() == QMetaType::fromType<T>()) return *static_cast<const T*>(v.constData());
    storage = v.value<T>();
    return storage;
}

int compareNumbers(const QVariant& a, const QVariant& b) {
    if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong) return cmp(as<qint64>(a), as<qint64>(b));
    const bool ai = isIntegerType(a.typeId()), bi = isIntegerType(b.typeId());
    if (ai && bi) {
        // Unsigned values above the signed range only occur before normalisation.
        if (a.typeId() == QMetaType::ULongLong || b.typeId() == QMetaType::ULongLong)
            return sign((long double)a.toULongLong() - (long double)b.toULongLong());
        return cmp(a.toLongLong(), b.toLongLong());
    }
    // Where long double has a 64-bit mantissa, the integer 9007199254740993 stays above the double
    // 9007199254740992; as doubles they would be equal.
    const long double x = ai ? (long double)a.toLongLong() : (long double)a.toDouble();
    const long double y = bi ? (long double)b.toLongLong() : (long double)b.toDouble();
    const bool xn = std::isnan(x), yn = std::isnan(y);
    // NaN equals NaN and sorts below the other numbers. Plain comparisons with it are false, which
    // would make it equal to every number and break sorting.
    if (xn || yn) return xn == yn ? 0 : (xn ? -1 : 1);
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

// A valid variant holding nullptr, unlike a default QVariant, though valueType counts both as
// null.
QVariant nullValue() { return QVariant::fromValue(nullptr); }

bool isNullValue(const QVariant& v) { return valueType(v) == ValueType::null; }

ValueType valueType(const QVariant& v) {
    const int id = v.typeId();
    if (!v.isValid() || id == QMetaType::Nullptr) return ValueType::null;
    if (id == QMetaType::Bool) return ValueType::boolean;
    if (isIntegerType(id) || id == QMetaType::Double || id == QMetaType::Float) return ValueType::number;
    switch (id) {
    case QMetaType::QDateTime: return ValueType::timestamp;
    case QMetaType::QString: return ValueType::text;
    case QMetaType::QByteArray: return ValueType::bytes;
    case QMetaType::QVariantList: case QMetaType::QStringList: return ValueType::list;
    case QMetaType::QVariantMap: return ValueType::map;
    default: return ValueType::unsupported;
    }
}

int compareValues(const QVariant& a, const QVariant& b) {
    const ValueType ta = valueType(a), tb = valueType(b);
    // The enumerators' values are the order of the kinds, so renumbering ValueType changes how
    // mixed values sort.
    if (ta != tb) return cmp(int(ta), int(tb));
    switch (ta) {
    case ValueType::null:
    // Unsupported values compare equal whatever they hold, so 0 does not prove that two values are
    // the same.
    case ValueType::unsupported:
        return 0;
    case ValueType::boolean:
        return cmp(a.toBool(), b.toBool());
    case ValueType::number:
        return compareNumbers(a, b);
    case ValueType::timestamp:
        // Compares instants to the millisecond, so the same moment in two time zones is equal.
        return cmp(as<QDateTime>(a).toMSecsSinceEpoch(), as<QDateTime>(b).toMSecsSinceEpoch());
    case ValueType::text:
        return compareText(as<QString>(a), as<QString>(b));
    case ValueType::bytes: {
        const QByteArray x = as<QByteArray>(a), y = as<QByteArray>(b);
        // memcmp compares bytes as unsigned, so 0x80 sorts after 0x7F.
        const int c = std::memcmp(x.constData(), y.constData(), size_t(std::min(x.size(), y.size())));
        return c != 0 ? (c < 0 ? -1 : 1) : cmp(x.size(), y.size());
    }
    case ValueType::list: {
        const QVariantList x = as<QVariantList>(a), y = as<QVariantList>(b);
        // The first differing element decides, then the length: [1, 2] comes before [1, 3], and
        // [1] before [1, 2].
        for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i)
            if (int c = compareValues(x[i], y[i])) return c;
        return cmp(x.size(), y.size());
    }
    case ValueType::map: {
        const QVariantMap x = as<QVariantMap>(a), y = as<QVariantMap>(b);
        auto i = x.constBegin(), j = y.constBegin();
        for (; i != x.constEnd() && j != y.constEnd(); ++i, ++j) {
            // Each key is compared before its value: {a: 1, b: 2} comes before {a: 1, c: 0},
            // because b sorts before c and the values 2 and 0 are never reached.
            if (int c = compareText(i.key(), j.key())) return c;
            if (int c = compareValues(i.value(), j.value())) return c;
        }
        return cmp(x.size(), y.size());
    }
    }
    return 0;
}

}  // namespace platform::cloud
