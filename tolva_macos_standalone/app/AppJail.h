#pragma once
// The reason for a blocking screen, stored as its text.

#include <QString>
#include <optional>

namespace tolva {

enum class AppJail {
    waitingForPermissions,
    requiredPermissionsMissing,
    versionBelowMinimumChecking,
    versionBelowMinimumConfirmed,
    versionUpdateAvailable,
};

QString rawValue(AppJail jail);
template <class E>
std::optional<E> fromRawValue(const QString& raw);
template <>
std::optional<AppJail> fromRawValue<AppJail>(const QString& raw);

}  // namespace tolva
