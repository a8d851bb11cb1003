#pragma once
// The role of this machine for a started event, stored as its text.

#include "platform/foundation/RawValue.h"

#include <QString>
#include <optional>

namespace tolva {

enum class AppRole { allInOne, camera, sharingStation };

// Stored text; fromRawValue answers none for any other text (exact case).
QString rawValue(AppRole role);
std::optional<AppRole> fromRawValue(platform::RawTag<AppRole>, const QString& raw);

}  // namespace tolva
