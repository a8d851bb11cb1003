#include "model/LayerType.h"

namespace tolva {

namespace {
constexpr CaseTextTable<LayerType, 6> kRawValues{{
    {LayerType::none, "none"},
    {LayerType::color, "color"},
    {LayerType::photo, "photo"},
    {LayerType::video, "video"},
    {LayerType::liveview, "liveview"},
    {LayerType::media, "media"},
}};
}  // namespace

QString rawValue(LayerType type) { return textForCase(kRawValues, type); }

template <>
std::optional<LayerType> fromRawValue<LayerType>(const QString& raw) {
    return caseForText(kRawValues, raw);
}

}  // namespace tolva
