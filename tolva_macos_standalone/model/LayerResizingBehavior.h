#pragma once
// How an image or a guest's medium is fitted into a layer's frame.

#include "model/RawValue.h"

namespace tolva {

enum class LayerResizingBehavior { none, scaleToFill, scaleAspectFit, scaleAspectFill };

QString rawValue(LayerResizingBehavior behavior);
template <>
std::optional<LayerResizingBehavior> fromRawValue<LayerResizingBehavior>(const QString& raw);

}  // namespace tolva
