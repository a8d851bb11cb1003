#pragma once
// Placing a size inside a rectangle: aspect-fit, aspect-fill or centred at
// its own size.

#include <QRectF>
#include <QSizeF>

namespace platform::ui {

enum class ContentMode { aspectFit, aspectFill, center, scaleToFill };

// The rectangle a content of `size` takes inside `bounds` (centred).
QRectF placeContent(const QSizeF& size, const QRectF& bounds, ContentMode mode);

}  // namespace platform::ui
