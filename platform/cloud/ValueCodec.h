#pragma once
// Canonical form of document values and their stored byte form.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace platform::cloud::ValueCodec {

inline constexpr int maxDepth = 100;

// The canonical form of a value (see CloudValue.h), or an error text for
// an unsupported type, an invalid timestamp or too deep a nesting.
// Sentinels are rejected here; writes resolve them first.
std::optional<QVariant> normalize(const QVariant& value, QString* error);
std::optional<QVariantMap> normalizeMap(const QVariantMap& map, QString* error);

QByteArray encode(const QVariantMap& document);
// Bounds-checked; nullopt for bytes that are not a stored document.
std::optional<QVariantMap> decode(const QByteArray& bytes);

}  // namespace platform::cloud::ValueCodec
