#pragma once
// Builds one keyed document. Optional values are written in one of two forms:
// left out when absent, or written as null so that a merging write clears
// the stored value.

#include "model/ValueCoding.h"

#include <QDateTime>
#include <optional>

namespace tolva {

class DocumentWriter {
public:
    template <class T>
    void set(const QString& key, const T& value) {
        document_.insert(key, ValueCoding<T>::encode(value));
    }

    template <class T>
    void setIfPresent(const QString& key, const std::optional<T>& value) {
        if (value) set(key, *value);
    }

    template <class T>
    void setOrNull(const QString& key, const std::optional<T>& value) {
        if (value) set(key, *value);
        else document_.insert(key, QVariant::fromValue(nullptr));
    }

    // A timestamp that the database fills with its own time when absent.
    void setServerTimestamp(const QString& key, const std::optional<QDateTime>& value);

    void setNull(const QString& key) { document_.insert(key, QVariant::fromValue(nullptr)); }

    const QVariantMap& document() const { return document_; }
    QVariantMap take() { return std::move(document_); }

private:
    QVariantMap document_;
};

}  // namespace tolva
