/*
 * Scales a size by the chosen mode and centres the result in the bounds.
 */
#include "platform/ui/Geometry.h"

#include <algorithm>

namespace platform::ui {

QRectF placeContent(const QSizeF& size, const QRectF& bounds, ContentMode mode) {
    // An empty size would make the divisions below divide by zero.
    if (mode == ContentMode::scaleToFill || size.isEmpty()) return bounds;
    double scale = 1.0;
    // A 200x100 content in 100x100 bounds fits at scale 0.5 as 100x50, and fills at scale 1,
    // overhanging 50 on each side.
    if (mode == ContentMode::aspectFit)
        scale = std::min(bounds.width() / size.width(), bounds.height() / size.height());
    else if (mode == ContentMode::aspectFill)
        scale = std::max(bounds.width() / size.width(), bounds.height() / size.height());
    const QSizeF s(size.width() * scale, size.height() * scale);
    return QRectF(bounds.center().x() - s.width() / 2, bounds.center().y() - s.height() / 2, s.width(), s.height());
}

}  // namespace platform::ui
