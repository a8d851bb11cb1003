/*
 * Converts a resizing behaviour to its stored text and back through a single table, so the two
 * directions cannot drift apart.
 */
#include "model/LayerResizingBehavior.h"

namespace tolva {

namespace {
// These texts are the stored form, so renaming one would stop existing documents from matching. A
// new enumerator needs a row and a higher count.
constexpr platform::CaseTextTable<LayerResizingBehavior, 4> kRawValues{{
    {LayerResizingBehavior::none, "none"},
    {LayerResizingBehavior::scaleToFill, "scaleToFill"},
    {LayerResizingBehavior::scaleAspectFit, "scaleAspectFit"},
    {LayerResizingBehavior::scaleAspectFill, "scaleAspectFill"},
}};
}  // namespace

QString rawValue(LayerResizingBehavior behavior) { return platform::textForCase(kRawValues, behavior); }

std::optional<LayerResizingBehavior> fromRawValue(platform::RawTag<LayerResizingBehavior>, const QString& raw) {
    return platform::caseForText(kRawValues, raw);
}

}  // namespace tolva
