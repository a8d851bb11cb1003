#pragma once
// The template layers drawn around the live picture, composed by the layer
// renderer without media at the given size and the screen's scale.

#include "model/LayerContainer.h"

#include <QImage>
#include <QSizeF>
#include <optional>
#include <vector>

namespace tolva {

std::optional<QImage> renderLiveViewTemplateLayers(const std::vector<LayerContainer>& layers, QSizeF size);

}  // namespace tolva
