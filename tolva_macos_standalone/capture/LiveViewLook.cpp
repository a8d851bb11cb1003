/*
 * Runs a frame through the chosen look's filter and renders the result; the DSLR variant wraps the
 * camera one and substitutes its input on failure.
 */
#include "capture/LiveViewLook.h"

#include "platform/imaging/Image.h"

namespace tolva {

std::optional<QImage> renderLiveViewPixelBuffer(const QImage& frame, std::optional<ImageFilter::FilterType> look) {
    if (frame.isNull()) return std::nullopt;
    if (!look || *look == ImageFilter::FilterType::none) return frame;
    // An empty result means either a null frame or a failed filter.
    const std::optional<platform::Image> filtered = ImageFilter::apply(*look, platform::Image(frame));
    if (!filtered) return std::nullopt;
    return filtered->render();
}

QImage renderLiveViewImage(const QImage& image, std::optional<ImageFilter::FilterType> look) {
    return renderLiveViewPixelBuffer(image, look).value_or(image);
}

}  // namespace tolva
