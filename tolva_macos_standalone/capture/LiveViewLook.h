#pragma once
// The live-view frame with the event's look applied, as the live-view
// processor gives it: the frame itself without a look, none when the look
// cannot be applied to a camera frame.

#include "imaging/ImageFilter.h"

#include <QImage>
#include <optional>

namespace tolva {

std::optional<QImage> renderLiveViewPixelBuffer(const QImage& frame, std::optional<ImageFilter::FilterType> look);
// For DSLR frames: the unfiltered image when the look cannot be applied.
QImage renderLiveViewImage(const QImage& image, std::optional<ImageFilter::FilterType> look);

}  // namespace tolva
