#pragma once
// The template layers drawn around the live picture, as the layer renderer
// composes them without media at the given size. The renderer belongs to the
// imaging area; until it lands this gives no picture, which leaves the
// views above and below the live picture empty.

#include "model/LayerContainer.h"

#include <QImage>
#include <QSizeF>
#include <optional>
#include <vector>

namespace tolva {

std::optional<QImage> renderLiveViewTemplateLayers(const std::vector<LayerContainer>& layers, QSizeF size);

}  // namespace tolva
