/*
 * Composes the template layers into one bitmap, passing the renderer an empty media argument.
 */
#include "capture/LiveViewTemplateLayers.h"

#include "imaging/LayerRenderer.h"
#include "support/WLog.h"

namespace tolva {

std::optional<QImage> renderLiveViewTemplateLayers(const std::vector<LayerContainer>& layers, QSizeF size) {
    // No layers or a size without area gives nullopt silently; only a failed final render is
    // logged here.
    if (layers.empty() || size.isEmpty()) return std::nullopt;
    const std::optional<platform::Image> composed = LayerRenderer::shared().renderToCIImage(
        layers, {}, LayerRenderer::ResizeMethod::uiImageRenderer, std::nullopt, std::nullopt, size, 0, false);
    if (!composed) return std::nullopt;
    std::optional<QImage> bitmap = composed->render();
    if (!bitmap) WLog(QStringLiteral("LayerRenderer: ERROR in createCGImage"));
    return bitmap;
}

}  // namespace tolva
