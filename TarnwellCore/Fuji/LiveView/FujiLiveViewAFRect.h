#pragma once
// One AF area of a Fujifilm live-view frame, in cells of the AF grid.

#include "TarnwellCore/Core/TWLCameraLiveViewAFArea.h"

#include <QRectF>

namespace TarnwellCore {

class FujiLiveViewAFRect : public TWLCameraLiveViewAFArea {
public:
    FujiLiveViewAFRect() = default;
    FujiLiveViewAFRect(QRectF rect, bool focused, bool active) : rect_(rect), focused_(focused), active_(active) {}
    bool focused() const override { return focused_; }
    bool active() const override { return active_; }
    QRectF rect() const override { return rect_; }

private:
    QRectF rect_;
    bool focused_ = false;
    bool active_ = false;
};

}  // namespace TarnwellCore
