#pragma once
// Scaling, padding and the print transforms of images. Each returns a new
// recipe; nothing is drawn until the result is rendered. The images start
// at (0, 0).

#include "platform/imaging/Image.h"

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <optional>

namespace tolva {

// The image drawn over its whole extent; none when it cannot be.
std::optional<QImage> renderedBitmap(const platform::Image& image);

// Stretched to exactly size.
platform::Image scaled(const platform::Image& image, const QSizeF& size);
// Uniform scale by the larger ratio: covers size.
platform::Image scaledToFill(const platform::Image& image, const QSizeF& size);
// Uniform scale by the smaller ratio: fits inside size.
platform::Image scaledToFit(const platform::Image& image, const QSizeF& size);
platform::Image scaledToMatch(const platform::Image& image, const platform::Image& other);
platform::Image scaledToFill(const platform::Image& image, const platform::Image& other);
platform::Image scaledToFit(const platform::Image& image, const platform::Image& other);

// The image on a background of color enlarged by margin on every side.
platform::Image padded(const platform::Image& image, double margin, const QColor& color);

// Two copies with a white strip of centerBleed pixels between them: side by
// side when the image is upright (width <= height), else one above the other.
platform::Image addingCenterBleed(const platform::Image& image, double centerBleed);

// The image shrunk into the area inside the insets, on white, at its size.
platform::Image applyingPrintInsets(const platform::Image& image, int top, int right, int bottom, int left);

}  // namespace tolva
