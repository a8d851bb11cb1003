#pragma once
// A value's JSON encoding as a dictionary: the object its encode() gives
// (a QJsonObject, QJsonValue, QVariantMap or QVariant), or none for an array
// or a bare value. A value that cannot be written as JSON (a non-finite
// number anywhere in it, a type JSON has no form for) logs one line and
// gives none.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <optional>

namespace tolva {

namespace detail {
// The JSON form of `value`, or the reason it has none.
std::optional<QJsonValue> jsonFromVariant(const QVariant& value, QString* error);
std::optional<QJsonObject> asDictionaryFromVariant(const QVariant& encoded);
}  // namespace detail

template <class T>
std::optional<QJsonObject> asDictionary(const T& value) {
    return detail::asDictionaryFromVariant(QVariant::fromValue(value.encode()));
}

}  // namespace tolva
