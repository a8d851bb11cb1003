#pragma once
// One AF rectangle of a Panasonic live-view frame, in the 1000 x 1000 space
// that covers the whole image.

#include "TarnwellCore/Core/TWLCameraLiveViewAFArea.h"

#include <QString>

namespace TarnwellCore {

class PanasonicLiveViewAFRect : public TWLCameraLiveViewAFArea {
public:
    PanasonicLiveViewAFRect() = default;
    PanasonicLiveViewAFRect(QRectF rect, bool focused, bool active) : rect_(rect), focused_(focused), active_(active) {}
    bool focused() const override { return focused_; }
    bool active() const override { return active_; }
    QRectF rect() const override { return rect_; }
    // "Location: (x, y, w, h), focused: false, active: true".
    QString description() const {
        return QStringLiteral("Location: (%1, %2, %3, %4), focused: %5, active: %6")
            .arg(rect_.x()).arg(rect_.y()).arg(rect_.width()).arg(rect_.height())
            .arg(focused_ ? QStringLiteral("true") : QStringLiteral("false"), active_ ? QStringLiteral("true") : QStringLiteral("false"));
    }

private:
    QRectF rect_;
    bool focused_ = false;
    bool active_ = false;
};

}  // namespace TarnwellCore
