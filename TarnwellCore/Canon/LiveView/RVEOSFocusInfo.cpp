#include "TarnwellCore/Canon/LiveView/RVEOSFocusInfo.h"

#include "TarnwellCore/Canon/LiveView/RVEOS6DFocusInfo.h"

namespace TarnwellCore {

std::shared_ptr<RVEOSFocusInfo> RVEOSFocusInfo::initWithFocusInfoValue(const QByteArray& payload) {
    if (payload.isEmpty()) return nullptr;
    return std::make_shared<RVEOS6DFocusInfo>(payload);
}

QRectF RVEOSFocusInfo::translateRectOfPoint(const TWLFocusPoint& point, const QRectF& rect) const {
    if (aspect_.width() == 0 || aspect_.height() == 0) return QRectF();
    const double sx = rect.width() / aspect_.width(), sy = rect.height() / aspect_.height();
    const QRectF p = point.pointRect();
    return QRectF(rect.x() + p.x() * sx, rect.y() + (aspect_.height() - p.y()) * sy, p.width() * sx, p.height() * sy);
}

}  // namespace TarnwellCore
