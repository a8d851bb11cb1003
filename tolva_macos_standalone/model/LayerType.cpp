/*
 * Converts a layer kind to and from the text that Layer writes under "type" and
 * LayerContainer::decode dispatches on.
 */
#include "model/LayerType.h"

namespace tolva {

namespace {
constexpr platform::CaseTextTable<LayerType, 6> kRawValues{{
    {LayerType::none, "none"},
    {LayerType::color, "color"},
    {LayerType::photo, "photo"},
    {LayerType::video, "video"},
    {LayerType::liveview, "liveview"},
    {LayerType::media, "media"},
}};
}  // namespace

QString rawValue(LayerType type) { return platform::textForCase(kRawValues, type); }

// The unnamed tag only selects the overload: the text "none" also belongs to
// LayerResizingBehavior, and the QString alone could not tell them apart.
std::optional<LayerType> fromRawValue(platform::RawTag<LayerType>, const QString& raw) {
    return platform::caseForText(kRawValues, raw);
}

}  // namespace tolva
