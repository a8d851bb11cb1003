#pragma once
// The role of this machine for a started event, stored as its text.

#include <QString>
#include <optional>

namespace tolva {

enum class AppRole { allInOne, camera, sharingStation };

// Stored text; fromRawValue answers none for any other text (exact case).
QString rawValue(AppRole role);
template <class E>
std::optional<E> fromRawValue(const QString& raw);
template <>
std::optional<AppRole> fromRawValue<AppRole>(const QString& raw);

}  // namespace tolva
