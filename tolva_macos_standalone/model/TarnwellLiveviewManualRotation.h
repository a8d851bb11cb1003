#pragma once
// The manual rotation of the dedicated camera's live view, stored as its text.

#include "model/RawValue.h"
#include "platform/foundation/RawValue.h"

namespace tolva {

enum class TarnwellLiveviewManualRotation { up, left, down, right };

QString rawValue(TarnwellLiveviewManualRotation value);
std::optional<TarnwellLiveviewManualRotation> fromRawValue(platform::RawTag<TarnwellLiveviewManualRotation>, const QString& raw);

}  // namespace tolva
