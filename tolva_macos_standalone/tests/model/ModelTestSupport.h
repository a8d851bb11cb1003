#pragma once
// Helpers shared by the data-model tests.

#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace modeltest {

// The document with one key changed (or removed when value is invalid).
inline QVariantMap with(QVariantMap document, const QString& key, const QVariant& value) {
    if (value.isValid()) document.insert(key, value);
    else document.remove(key);
    return document;
}

inline QVariant null() { return QVariant::fromValue(nullptr); }
inline QVariant absent() { return QVariant(); }

inline QStringList sortedKeys(const QVariantMap& document) {
    QStringList keys = document.keys();
    keys.sort();
    return keys;
}

// Decodes T, answering whether it read.
template <class T>
bool reads(const QVariantMap& document) {
    try {
        T::decode(document);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace modeltest
