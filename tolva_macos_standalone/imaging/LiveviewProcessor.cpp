/*
 * Puts a look on live-view pictures by two routes that both go through ImageFilter. Camera buffers
 * use the context held by MTFilterManager and the member imageRenderer, while still images use
 * platform::Image. They fail differently: the buffer route returns null, the image route hands
 * back its input.
 */
#include "imaging/LiveviewProcessor.h"

#include "imaging/MTFilterManager.h"
#include "support/WLog.h"

namespace tolva {

LiveviewProcessor& LiveviewProcessor::shared() {
    static LiveviewProcessor processor;
    return processor;
}

std::shared_ptr<platform::PixelBuffer> LiveviewProcessor::renderPixelBuffer(
    const std::shared_ptr<platform::PixelBuffer>& frame, std::optional<ImageFilter::FilterType> look) {
    const auto& context = MTFilterManager::shared().context;
    if (!context || !frame) return nullptr;
    // Camera frames are opaque.
    const platform::PipelineImage input(frame, platform::AlphaType::alphaIsOne);
    // An absent look is passed on as it is, so such a frame is still rendered into a new buffer.
    auto filtered = ImageFilter::apply(look, input);
    if (!filtered) {
        WLog(QStringLiteral("LiveviewProcessor renderPixelBuffer: filtered image was nil (ERROR)"));
        return nullptr;
    }
    auto outcome = imageRenderer.render(*filtered, *context);
    if (!outcome.rendered) {
        WLog(QStringLiteral("LiveviewProcessor renderPixelBuffer: ERROR ") + outcome.error);
        return nullptr;
    }
    return outcome.rendered->pixelBuffer;
}

QImage LiveviewProcessor::filteredImage(std::optional<ImageFilter::FilterType> look, const QImage& image) {
    if (!look || image.isNull()) return image;
    auto filtered = ImageFilter::apply(*look, platform::Image(image));
    if (!filtered) return image;
    auto rendered = filtered->render();
    if (!rendered) return image;
    // Without this, a 400 pixel wide image at ratio 2 would be shown 400 units wide, not 200.
    rendered->setDevicePixelRatio(image.devicePixelRatio());
    return *rendered;
}

}  // namespace tolva
