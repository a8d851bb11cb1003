/*
 * Reads loosely typed QVariant values into exact C++ types and reports a value of the wrong form
 * as a DecodingError carrying its key. The decoders look at the stored type before converting,
 * because QVariant's own conversions would quietly turn the text "12" into a number. Lists and
 * number pairs build on the simpler decoders and extend the key, as in "sizePixels[1]", so that an
 * error names the exact element.
 */
#include "model/ValueCoding.h"

#include <cmath>
#include <limits>

namespace tolva {

namespace {
[[noreturn]] void mismatch(const QString& key, const char* expected) {
    throw DecodingError(DecodingError::Kind::typeMismatch, key, QStringLiteral("expected ") + QLatin1String(expected));
}

// A Boolean is no number here, although QVariant would convert true to 1.
bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// The caller must have checked the list's length, since the index is used unchecked.
double twoNumbersElement(const QVariantList& list, int index, const QString& key) {
    return ValueCoding<double>::decode(list[index], key + QLatin1Char('[') + QString::number(index) + QLatin1Char(']'));
}
}  // namespace

// A null QString is still a valid variant holding text, so it does not count as null here.
bool isNullValue(const QVariant& value) {
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

QString ValueCoding<QString>::decode(const QVariant& value, const QString& key) {
    if (value.typeId() != QMetaType::QString) mismatch(key, "text");
    return value.toString();
}

qint64 ValueCoding<qint64>::decode(const QVariant& value, const QString& key) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULongLong:
        // A larger unsigned value would wrap round to a negative number in the conversion below.
        if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) mismatch(key, "a 64-bit integer");
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        // JSON numbers arrive as doubles: only whole values in range are integers.
        const double d = value.toDouble();
        // The lower bound, -2^63, is allowed because a double holds it exactly; 2^63 is one past
        // the largest qint64, and casting it would be undefined. So 3.0 reads as 3, while 3.5, NaN
        // and infinity fail.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            mismatch(key, "an integer");
        return static_cast<qint64>(d);
    }
    default:
        mismatch(key, "an integer");
    }
}

double ValueCoding<double>::decode(const QVariant& value, const QString& key) {
    if (!isNumber(value)) mismatch(key, "a number");
    return value.toDouble();
}

bool ValueCoding<bool>::decode(const QVariant& value, const QString& key) {
    if (value.typeId() != QMetaType::Bool) mismatch(key, "a Boolean");
    return value.toBool();
}

QSizeF ValueCoding<QSizeF>::decode(const QVariant& value, const QString& key) {
    const QVariantList list = ValueCoding<QVariantList>::decode(value, key);
    if (list.size() != 2) mismatch(key, "a list of two numbers");
    return QSizeF(twoNumbersElement(list, 0, key), twoNumbersElement(list, 1, key));
}

QPointF ValueCoding<QPointF>::decode(const QVariant& value, const QString& key) {
    const QVariantList list = ValueCoding<QVariantList>::decode(value, key);
    if (list.size() != 2) mismatch(key, "a list of two numbers");
    return QPointF(twoNumbersElement(list, 0, key), twoNumbersElement(list, 1, key));
}

QVariantMap ValueCoding<QVariantMap>::decode(const QVariant& value, const QString& key) {
    if (value.typeId() == QMetaType::QVariantMap) return value.toMap();
    // Copying a hash into a map gives records one type to read from, with its keys in sorted
    // order.
    if (value.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) map.insert(it.key(), it.value());
        return map;
    }
    mismatch(key, "a keyed object");
}

QVariantList ValueCoding<QVariantList>::decode(const QVariant& value, const QString& key) {
    if (value.typeId() == QMetaType::QVariantList) return value.toList();
    if (value.typeId() == QMetaType::QStringList) return value.toList();
    mismatch(key, "a list");
}

QDateTime ValueCoding<QDateTime>::decode(const QVariant& value, const QString& key) {
    // The result is converted to UTC, so 12:00 at +02:00 comes out as 10:00.
    if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid()) mismatch(key, "a timestamp");
    return value.toDateTime().toUTC();
}

QUrl ValueCoding<QUrl>::decode(const QVariant& value, const QString& key) {
    // Strict mode keeps Qt from repairing malformed text. A value that is not text fails as a type
    // mismatch, a bad address as corrupted data.
    const QUrl url(ValueCoding<QString>::decode(value, key), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty()) throw DecodingError(DecodingError::Kind::dataCorrupted, key, QStringLiteral("not a web address"));
    return url;
}

QStringList ValueCoding<QStringList>::decode(const QVariant& value, const QString& key) {
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
    QStringList out;
    // Going through the vector decoder makes a null or non-text element fail the whole list under
    // its own indexed key.
    for (const QString& s : ValueCoding<std::vector<QString>>::decode(value, key)) out.append(s);
    return out;
}

// Writes a plain list of variants, the same form as other lists; decode() takes this form as well
// as a QStringList.
QVariant ValueCoding<QStringList>::encode(const QStringList& value) {
    QVariantList list;
    list.reserve(value.size());
    for (const QString& s : value) list.append(s);
    return list;
}

}  // namespace tolva
