#pragma once

#include <QRectF>

namespace TarnwellCore {

// An autofocus area of a live-view frame, in aspect coordinates.
class TWLCameraLiveViewAFArea {
public:
    virtual ~TWLCameraLiveViewAFArea() = default;
    virtual bool focused() const = 0;
    virtual bool active() const = 0;
    virtual QRectF rect() const = 0;
};

}  // namespace TarnwellCore
