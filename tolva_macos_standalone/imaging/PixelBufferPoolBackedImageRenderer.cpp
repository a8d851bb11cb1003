/*
 * Draws an image into a pooled buffer of its size and returns the buffer with a view of its
 * pixels, or an error text for the step that failed.
 */
#include "imaging/PixelBufferPoolBackedImageRenderer.h"

namespace tolva {

PixelBufferPoolBackedImageRenderer::Outcome PixelBufferPoolBackedImageRenderer::render(
    const platform::PipelineImage& image, const platform::PipelineContext& context) {
    const QSize size = image.size();
    if (!pixelBufferPool || pixelBufferPool->size() != size) {
        auto pool = platform::PixelBufferPool::create(size, minimumBufferCount);
        if (!pool)
            return {std::nullopt, QStringLiteral("pixel buffer pool of %1x%2 could not be made")
                                      .arg(size.width())
                                      .arg(size.height())};
        // Replaced only after the new pool exists, so a failed attempt leaves the old one in
        // place.
        pixelBufferPool = std::move(pool);
    }
    auto buffer = pixelBufferPool->createPixelBuffer(0);
    if (!buffer) return {std::nullopt, QStringLiteral("no pixel buffer from the pool")};
    if (!context.render(image, *buffer)) return {std::nullopt, QStringLiteral("render task failed")};
    // Taken before the buffer is moved into the result, which carries both because the view shares
    // the buffer's pixels.
    QImage view = buffer->image();
    return {Rendered{std::move(buffer), std::move(view)}, {}};
}

}  // namespace tolva
