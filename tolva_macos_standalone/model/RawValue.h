#pragma once
// Enumerations stored as text read and write themselves in documents through
// their raw value: `QString rawValue(E)` and
// `std::optional<E> fromRawValue(platform::RawTag<E>, const QString&)` in E's
// namespace, both usually made from one platform::CaseTextTable.

#include "model/ValueCoding.h"
#include "platform/foundation/RawValue.h"

#include <optional>
#include <type_traits>

namespace tolva {

template <class E>
struct ValueCoding<E, std::enable_if_t<std::is_enum_v<E>>> {
    static E decode(const QVariant& value, const QString& key) {
        const QString raw = ValueCoding<QString>::decode(value, key);
        if (const std::optional<E> e = platform::fromRawValue<E>(raw)) return *e;
        throw DecodingError(DecodingError::Kind::dataCorrupted, key, QStringLiteral("unknown value ") + raw);
    }
    static QVariant encode(E value) { return rawValue(value); }
};

}  // namespace tolva
