#pragma once
// Renders pipeline images into BGRA frame buffers taken from a pool that is
// kept while the frame size stays the same and replaced when it changes.
// Not locked: frames come one at a time on one queue.

#include "platform/imaging/Pipeline.h"
#include "platform/imaging/PixelBufferPool.h"

#include <QImage>
#include <QString>
#include <memory>
#include <optional>

namespace tolva {

class PixelBufferPoolBackedImageRenderer {
public:
    static constexpr int minimumBufferCount = 16;

    struct Rendered {
        std::shared_ptr<platform::PixelBuffer> pixelBuffer;
        QImage image;  // the buffer's pixels, no copy
    };
    struct Outcome {
        std::optional<Rendered> rendered;
        QString error;  // set when rendered is none
    };

    std::shared_ptr<platform::PixelBufferPool> pixelBufferPool;

    Outcome render(const platform::PipelineImage& image, const platform::PipelineContext& context);
};

}  // namespace tolva
