#include "model/LayerResizingBehavior.h"

namespace tolva {

namespace {
constexpr CaseTextTable<LayerResizingBehavior, 4> kRawValues{{
    {LayerResizingBehavior::none, "none"},
    {LayerResizingBehavior::scaleToFill, "scaleToFill"},
    {LayerResizingBehavior::scaleAspectFit, "scaleAspectFit"},
    {LayerResizingBehavior::scaleAspectFill, "scaleAspectFill"},
}};
}  // namespace

QString rawValue(LayerResizingBehavior behavior) { return textForCase(kRawValues, behavior); }

template <>
std::optional<LayerResizingBehavior> fromRawValue<LayerResizingBehavior>(const QString& raw) {
    return caseForText(kRawValues, raw);
}

}  // namespace tolva
