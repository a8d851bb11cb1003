#pragma once
// The kind of a layer, stored as its text.

#include "model/RawValue.h"

namespace tolva {

enum class LayerType { none, color, photo, video, liveview, media };

QString rawValue(LayerType type);
template <>
std::optional<LayerType> fromRawValue<LayerType>(const QString& raw);

}  // namespace tolva
