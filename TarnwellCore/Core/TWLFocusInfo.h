#pragma once

#include "TarnwellCore/Core/TWLFocusPoint.h"

#include <QList>
#include <QSizeF>
#include <memory>

namespace TarnwellCore {

// A camera's focus points.
class TWLFocusInfo {
public:
    virtual ~TWLFocusInfo() = default;
    virtual QSizeF aspect() const = 0;
    virtual QList<std::shared_ptr<TWLFocusPoint>> points() const = 0;
    // The point's rectangle converted into `rect`, by the rule of live-view frames.
    virtual QRectF translateRectOfPoint(const TWLFocusPoint& point, const QRectF& rect) const = 0;
};

}  // namespace TarnwellCore
