/*
 * Converts crop modes to and from their stored text through one table, so both directions stay in
 * step, and reads a scene's optional text the same way.
 */
#include "imaging/SceneCrop.h"

namespace tolva {

namespace {
constexpr platform::CaseTextTable<SceneCrop, 2> cropTexts{{{SceneCrop::scene, "scene"}, {SceneCrop::photo, "photo"}}};
}

QString rawValue(SceneCrop crop) { return platform::textForCase(cropTexts, crop); }
std::optional<SceneCrop> fromRawValue(platform::RawTag<SceneCrop>, const QString& raw) {
    return platform::caseForText(cropTexts, raw);
}
std::optional<SceneCrop> sceneCrop(const DudidEzorurScene& scene) {
    if (!scene._crop) return std::nullopt;
    return platform::fromRawValue<SceneCrop>(*scene._crop);
}

}  // namespace tolva
