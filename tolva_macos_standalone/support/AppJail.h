#pragma once
// The reason for a blocking screen, stored as its text.

#include "platform/foundation/RawValue.h"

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
std::optional<AppJail> fromRawValue(platform::RawTag<AppJail>, const QString& raw);

}  // namespace tolva
