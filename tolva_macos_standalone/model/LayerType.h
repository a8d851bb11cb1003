#pragma once
// The kind of a layer, stored as its text.

#include "model/RawValue.h"
#include "platform/foundation/RawValue.h"

namespace tolva {

enum class LayerType { none, color, photo, video, liveview, media };

QString rawValue(LayerType type);
std::optional<LayerType> fromRawValue(platform::RawTag<LayerType>, const QString& raw);

}  // namespace tolva
