#pragma once
// A focus frame of a Sony HTTP live-view stream: first in the stream's
// 10,000 × 10,000 space, then corrected once into a frame's aspect.

#include "TarnwellCore/Core/TWLCameraLiveViewAFArea.h"

#include <QSizeF>
#include <memory>

namespace TarnwellCore {

class TWLSonyLiveViewAFArea : public TWLCameraLiveViewAFArea {
public:
    static constexpr double focusFrameSpace = 10000.0;

    TWLSonyLiveViewAFArea(const QRectF& uncorrectedRect, bool focused) : rect_(uncorrectedRect), focused_(focused) {}

    bool hasBeenCorrected() const { return hasBeenCorrected_; }
    bool focused() const override { return focused_; }
    bool active() const override { return active_; }
    QRectF rect() const override { return rect_; }
    void correctRectWithImageAspect(QSizeF aspect);

private:
    QRectF rect_;
    bool focused_;
    bool active_ = true;
    bool hasBeenCorrected_ = false;
};

}  // namespace TarnwellCore
