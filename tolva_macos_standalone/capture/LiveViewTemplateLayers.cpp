#include "capture/LiveViewTemplateLayers.h"

#include "support/WLog.h"

namespace tolva {

std::optional<QImage> renderLiveViewTemplateLayers(const std::vector<LayerContainer>& layers, QSizeF size) {
    if (layers.empty() || size.isEmpty()) return std::nullopt;
    WLog(QStringLiteral("LayerRenderer: no renderer for ") + QString::number(layers.size()) + QStringLiteral(" layers"));
    return std::nullopt;
}

}  // namespace tolva
