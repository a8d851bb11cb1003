#pragma once

#include <QRectF>

namespace TarnwellCore {

// One focus point, in its focus info's aspect.
class TWLFocusPoint {
public:
    virtual ~TWLFocusPoint() = default;
    virtual bool active() const = 0;
    virtual bool hasFocus() const = 0;
    virtual QRectF pointRect() const = 0;
};

}  // namespace TarnwellCore
