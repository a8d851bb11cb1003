/*
 * Converts the rotation to and from its stored text through one table, which keeps both directions
 * in step; a case added to the enum needs its own row here and a higher table size than 4.
 */
#include "model/TarnwellLiveviewManualRotation.h"

namespace tolva {

namespace {
constexpr platform::CaseTextTable<TarnwellLiveviewManualRotation, 4> kRawValues{{
    {TarnwellLiveviewManualRotation::up, "up"},
    {TarnwellLiveviewManualRotation::left, "left"},
    {TarnwellLiveviewManualRotation::down, "down"},
    {TarnwellLiveviewManualRotation::right, "right"},
}};
}  // namespace

QString rawValue(TarnwellLiveviewManualRotation value) { return platform::textForCase(kRawValues, value); }

std::optional<TarnwellLiveviewManualRotation> fromRawValue(platform::RawTag<TarnwellLiveviewManualRotation>, const QString& raw) {
    return platform::caseForText(kRawValues, raw);
}

}  // namespace tolva
