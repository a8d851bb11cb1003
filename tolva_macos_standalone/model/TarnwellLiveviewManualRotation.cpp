#include "model/TarnwellLiveviewManualRotation.h"

namespace tolva {

namespace {
constexpr RawValueTable<TarnwellLiveviewManualRotation, 4> kRawValues{{
    {TarnwellLiveviewManualRotation::up, "up"},
    {TarnwellLiveviewManualRotation::left, "left"},
    {TarnwellLiveviewManualRotation::down, "down"},
    {TarnwellLiveviewManualRotation::right, "right"},
}};
}  // namespace

QString rawValue(TarnwellLiveviewManualRotation value) { return rawValueIn(kRawValues, value); }

template <>
std::optional<TarnwellLiveviewManualRotation> fromRawValue<TarnwellLiveviewManualRotation>(const QString& raw) {
    return fromRawValueIn(kRawValues, raw);
}

}  // namespace tolva
