#pragma once
// Enumerations stored as text: each one gives `QString rawValue(E)` and a
// specialisation of fromRawValue<E>, which answers none for unknown text
// (both usually made from one CaseTextTable).
// Such enumerations read and write themselves in documents through it.

#include "app/CaseTextTable.h"
#include "model/ValueCoding.h"

#include <optional>
#include <type_traits>

namespace tolva {

// The same table under the names the record files use.
template <class E, std::size_t N>
using RawValueTable = CaseTextTable<E, N>;
template <class E, std::size_t N>
QString rawValueIn(const RawValueTable<E, N>& table, E value) {
    return textForCase(table, value);
}
template <class E, std::size_t N>
std::optional<E> fromRawValueIn(const RawValueTable<E, N>& table, const QString& raw) {
    return caseForText(table, raw);
}

template <class E>
struct ValueCoding<E, std::enable_if_t<std::is_enum_v<E>>> {
    static E decode(const QVariant& value, const QString& key) {
        const QString raw = ValueCoding<QString>::decode(value, key);
        if (const std::optional<E> e = fromRawValue<E>(raw)) return *e;
        throw DecodingError(DecodingError::Kind::dataCorrupted, key, QStringLiteral("unknown value ") + raw);
    }
    static QVariant encode(E value) { return rawValue(value); }
};

}  // namespace tolva
