#pragma once
// Reads the keys of one keyed document in the three ways the records use:
// required (missing, null or malformed fails), strict optional (absent or
// null gives none, malformed fails) and tolerant (any trouble gives none).

#include "model/ValueCoding.h"

#include <optional>

namespace tolva {

class DocumentReader {
public:
    explicit DocumentReader(const QVariantMap& document) : document_(document) {}

    const QVariantMap& document() const { return document_; }
    bool contains(const QString& key) const { return document_.contains(key); }
    // Present and not null.
    bool hasValue(const QString& key) const {
        const auto it = document_.constFind(key);
        return it != document_.cend() && !isNullValue(*it);
    }

    template <class T>
    T required(const QString& key) const {
        const auto it = document_.constFind(key);
        if (it == document_.cend()) throw DecodingError(DecodingError::Kind::keyNotFound, key);
        if (isNullValue(*it)) throw DecodingError(DecodingError::Kind::valueNotFound, key);
        return ValueCoding<T>::decode(*it, key);
    }

    template <class T>
    std::optional<T> optional(const QString& key) const {
        if (!hasValue(key)) return std::nullopt;
        return ValueCoding<T>::decode(document_.value(key), key);
    }

    // The key must be there; a null gives none.
    template <class T>
    std::optional<T> requiredNullable(const QString& key) const {
        if (!contains(key)) throw DecodingError(DecodingError::Kind::keyNotFound, key);
        return optional<T>(key);
    }

    template <class T>
    std::optional<T> tolerant(const QString& key) const {
        try {
            return optional<T>(key);
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    }

private:
    const QVariantMap& document_;
};

}  // namespace tolva
