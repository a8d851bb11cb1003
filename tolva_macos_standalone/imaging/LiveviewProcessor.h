#pragma once
// Applies the event's look to live-view frames: camera frame buffers are
// rendered into pooled BGRA buffers, still live images through the Image
// recipe. Called on the camera's frame queue, one frame at a time.

#include "imaging/ImageFilter.h"
#include "imaging/PixelBufferPoolBackedImageRenderer.h"

#include <QImage>
#include <memory>
#include <optional>

namespace tolva {

class LiveviewProcessor {
public:
    static LiveviewProcessor& shared();

    PixelBufferPoolBackedImageRenderer imageRenderer;

    // A new pooled buffer with the look (or the frame as it is without one);
    // none, with one log line, when the frame cannot be drawn, and none
    // without a line when there is no pipeline context.
    std::shared_ptr<platform::PixelBuffer> renderPixelBuffer(const std::shared_ptr<platform::PixelBuffer>& frame,
                                                             std::optional<ImageFilter::FilterType> look);
    // The picture with the look, keeping its device pixel ratio; the given
    // image itself when there is no look or a step fails.
    QImage filteredImage(std::optional<ImageFilter::FilterType> look, const QImage& image);
};

}  // namespace tolva
