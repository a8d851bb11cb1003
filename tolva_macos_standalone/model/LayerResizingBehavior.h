#pragma once
// How an image or a guest's medium is fitted into a layer's frame.

#include "model/RawValue.h"
#include "platform/foundation/RawValue.h"

namespace tolva {

enum class LayerResizingBehavior { none, scaleToFill, scaleAspectFit, scaleAspectFill };

QString rawValue(LayerResizingBehavior behavior);
std::optional<LayerResizingBehavior> fromRawValue(platform::RawTag<LayerResizingBehavior>, const QString& raw);

}  // namespace tolva
