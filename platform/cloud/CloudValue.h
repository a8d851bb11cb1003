#pragma once
// Document values. Data is a QVariantMap whose values, as read back, are:
//   null       QVariant::fromValue(nullptr)   (an invalid QVariant is also written as null)
//   Boolean    bool
//   integer    qint64
//   double     double
//   timestamp  QDateTime, UTC, millisecond precision
//   text       QString
//   bytes      QByteArray
//   list       QVariantList (QStringList is accepted when writing)
//   map        QVariantMap
// Other integer and floating types are accepted when writing and stored as
// integer or double; any other type makes the write fail.

#include <QVariant>

namespace platform::cloud {

// In the store's sort order: values of different types compare by this order.
enum class ValueType { null = 0, boolean, number, timestamp, text, bytes, list, map, unsupported };

QVariant nullValue();
bool isNullValue(const QVariant& v);

// The kind of a value (integers and doubles are both `number`).
ValueType valueType(const QVariant& v);

// Total order of the store: type order, then value. Integers and doubles
// compare numerically (1 == 1.0); NaN sorts before every other number.
int compareValues(const QVariant& a, const QVariant& b);
inline bool valuesEqual(const QVariant& a, const QVariant& b) { return compareValues(a, b) == 0; }

}  // namespace platform::cloud
