#pragma once
// The manual rotation of the dedicated camera's live view, stored as its text.

#include "model/RawValue.h"

namespace tolva {

enum class TarnwellLiveviewManualRotation { up, left, down, right };

QString rawValue(TarnwellLiveviewManualRotation value);
template <>
std::optional<TarnwellLiveviewManualRotation> fromRawValue<TarnwellLiveviewManualRotation>(const QString& raw);

}  // namespace tolva
