#pragma once
// Which of scene and photo is cut to the other's shape; stored as the
// scene's "crop" text. Any other text (or none) is no crop mode.

#include "model/DudidEzorurScene.h"
#include "platform/foundation/RawValue.h"

#include <optional>

namespace tolva {

enum class SceneCrop { scene, photo };

QString rawValue(SceneCrop crop);
std::optional<SceneCrop> fromRawValue(platform::RawTag<SceneCrop>, const QString& raw);
// The scene's crop mode; none when absent or not one of the texts.
std::optional<SceneCrop> sceneCrop(const DudidEzorurScene& scene);

}  // namespace tolva
