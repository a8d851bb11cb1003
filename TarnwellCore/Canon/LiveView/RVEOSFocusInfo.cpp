/*
 * Creates focus information from a payload, prints it, and maps a point from the aspect's space
 * into a target rectangle. The base class builds its own subclass here, and description takes its
 * prefix from the virtual className, so a subclass changes the name without rewriting the text.
 */
#include "TarnwellCore/Canon/LiveView/RVEOSFocusInfo.h"

#include "TarnwellCore/Canon/LiveView/RVEOS6DFocusInfo.h"

#include <QLocale>
#include <QStringList>

namespace TarnwellCore {

namespace {
// Uses the fewest digits that read back as the same double, so 12.0 prints as 12.
QString focusNumber(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }
QString focusYesNo(bool v) { return v ? QStringLiteral("YES") : QStringLiteral("NO"); }
}  // namespace

QString RVEOSFocusPoint::description() const {
    return QStringLiteral("RVEOSFocusPoint: Active: %1, Has Focus: %2, Rect: {{%3, %4}, {%5, %6}}")
        .arg(focusYesNo(active_), focusYesNo(hasFocus_), focusNumber(rect_.x()), focusNumber(rect_.y()), focusNumber(rect_.width()),
             focusNumber(rect_.height()));
}

QString RVEOSFocusInfo::description() const {
    QStringList points;
    for (const auto& point : points_) {
        auto* eos = dynamic_cast<const RVEOSFocusPoint*>(point.get());
        points << (eos ? eos->description() : QStringLiteral("(null)"));
    }
    return QStringLiteral("%1: Aspect: {%2, %3}, Points: (%4)")
        .arg(className(), focusNumber(aspect_.width()), focusNumber(aspect_.height()), points.join(QStringLiteral(", ")));
}

std::shared_ptr<RVEOSFocusInfo> RVEOSFocusInfo::initWithFocusInfoValue(const QByteArray& payload) {
    // A malformed payload that is not empty still gives an object, but one without points.
    if (payload.isEmpty()) return nullptr;
    return std::make_shared<RVEOS6DFocusInfo>(payload);
}

QRectF RVEOSFocusInfo::translateRectOfPoint(const TWLFocusPoint& point, const QRectF& rect) const {
    if (aspect_.width() == 0 || aspect_.height() == 0) return QRectF();
    const double sx = rect.width() / aspect_.width(), sy = rect.height() / aspect_.height();
    const QRectF p = point.pointRect();
    // Flips y: with aspect height 1000, p.y() = 625 and a target 500 high at y = 0, the top lands
    // at (1000 - 625) * 0.5 = 187.5.
    return QRectF(rect.x() + p.x() * sx, rect.y() + (aspect_.height() - p.y()) * sy, p.width() * sx, p.height() * sy);
}

}  // namespace TarnwellCore
