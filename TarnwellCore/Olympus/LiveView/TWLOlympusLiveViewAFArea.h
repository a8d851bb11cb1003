#pragma once
// The one AF area an Olympus live-view frame can carry, in the camera's
// coordinates as sent.

#include "TarnwellCore/Core/TWLCameraLiveViewAFArea.h"

namespace TarnwellCore {

class TWLOlympusLiveViewAFArea : public TWLCameraLiveViewAFArea {
public:
    TWLOlympusLiveViewAFArea(QRectF rect, bool active, bool focused) : rect_(rect), active_(active), focused_(focused) {}
    QRectF rect() const override { return rect_; }
    bool active() const override { return active_; }
    bool focused() const override { return focused_; }

private:
    QRectF rect_;
    bool active_;
    bool focused_;
};

}  // namespace TarnwellCore
