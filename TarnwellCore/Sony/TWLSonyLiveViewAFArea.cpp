/*
 * Scales a focus frame from stream space to the image's size, once.
 */
#include "TarnwellCore/Sony/TWLSonyLiveViewAFArea.h"

namespace TarnwellCore {

void TWLSonyLiveViewAFArea::correctRectWithImageAspect(QSizeF aspect) {
    // A second pass would shrink it again: at width 640, x 5000 becomes 320, then about 20.
    if (hasBeenCorrected_) return;
    const double sx = aspect.width() / focusFrameSpace;
    const double sy = aspect.height() / focusFrameSpace;
    rect_ = QRectF(rect_.x() * sx, rect_.y() * sy, rect_.width() * sx, rect_.height() * sy);
    hasBeenCorrected_ = true;
}

}  // namespace TarnwellCore
