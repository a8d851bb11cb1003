#pragma once
// Coding helpers of the event and settings records: keys that fall back to a
// default, and maps from text to text (button image paths, text
// customisations) in which a value that is not text makes the map unreadable.

#include "model/DocumentReader.h"

#include <QMap>

namespace tolva {

template <>
struct ValueCoding<QMap<QString, QString>> {
    static QMap<QString, QString> decode(const QVariant& value, const QString& key) {
        const QVariantMap map = ValueCoding<QVariantMap>::decode(value, key);
        QMap<QString, QString> out;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out.insert(it.key(), ValueCoding<QString>::decode(*it, key + QLatin1Char('.') + it.key()));
        return out;
    }
    static QVariant encode(const QMap<QString, QString>& value) {
        QVariantMap map;
        for (auto it = value.cbegin(); it != value.cend(); ++it) map.insert(it.key(), it.value());
        return map;
    }
};

// The key's value, or `fallback` when it is missing, null or unreadable.
template <class T>
T tolerantOr(const DocumentReader& reader, const QString& key, T fallback) {
    return reader.tolerant<T>(key).value_or(std::move(fallback));
}

}  // namespace tolva
