#pragma once
// One focus point of the EOS focus information; compared by identity.

#include "TarnwellCore/Core/TWLFocusPoint.h"

#include <QString>

namespace TarnwellCore {

class RVEOSFocusPoint final : public TWLFocusPoint {
public:
    RVEOSFocusPoint(bool active, bool hasFocus, QRectF rect) : active_(active), hasFocus_(hasFocus), rect_(rect) {}
    bool active() const override { return active_; }
    bool hasFocus() const override { return hasFocus_; }
    // Origin at the point's top edge, measured upwards from the bottom of the aspect.
    QRectF pointRect() const override { return rect_; }
    // "RVEOSFocusPoint: Active: YES, Has Focus: NO, Rect: {{x, y}, {w, h}}".
    QString description() const;

private:
    bool active_;
    bool hasFocus_;
    QRectF rect_;
};

}  // namespace TarnwellCore
