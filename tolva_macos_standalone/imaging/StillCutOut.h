#pragma once
// The cut-out the still pipeline makes of a photo, for pictures that are
// shown and not stored: the bitmap the pipeline would encode as the photo's
// cut-out.

#include "imaging/ImageProcessor.h"

#include <QImage>
#include <optional>

namespace tolva {

// The cut-out of `input` (mirrored when asked), with alpha, on the caller's
// thread; none where ImageProcessor::processSync gives no cut-out.
std::optional<QImage> stillCutOut(const ImageProcessor::CGImageInput& input);

}  // namespace tolva
