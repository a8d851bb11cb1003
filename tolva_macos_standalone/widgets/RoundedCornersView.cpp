/*
 * Computes a rectangle outline with a separate radius for each corner and clips a widget to it.
 * roundedCornerPath() walks round the rectangle and uses arcToPoint() for the rounded corners;
 * updateMask() turns the path into the widget's region. A new radius is only stored and a
 * LayoutRequest posted, which event() answers by rebuilding the mask, while a resize rebuilds it
 * at once.
 */
#include "widgets/RoundedCornersView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRegion>
#include <cmath>

namespace tolva {
namespace {

// Line from the current point towards `corner`, then the arc of radius r
// that is tangent to both corner lines, ending towards `next`.
void arcToPoint(QPainterPath& path, QPointF corner, QPointF next, double r) {
    const QPointF p0 = path.currentPosition();
    const QPointF a = p0 - corner, b = next - corner;
    const double la = std::hypot(a.x(), a.y()), lb = std::hypot(b.x(), b.y());
    // A neighbour lying on the corner gives no direction, and dividing by its length of zero would
    // spoil the path.
    if (la == 0 || lb == 0) {
        path.lineTo(corner);
        return;
    }
    const QPointF ua = a / la, ub = b / lb;
    // Rounding can push the product slightly past 1 or -1, where acos() would return NaN.
    const double cosTheta = std::clamp(ua.x() * ub.x() + ua.y() * ub.y(), -1.0, 1.0);
    const double theta = std::acos(cosTheta);
    if (theta == 0 || theta == M_PI) {
        path.lineTo(corner);
        return;
    }
    // Distance from the corner to both tangent points. At a right angle it equals r: with r = 10
    // the arc starts and ends 10 from the corner, and its centre lies about 14.14 along the
    // bisector.
    const double d = r / std::tan(theta / 2);
    const QPointF t1 = corner + ua * d, t2 = corner + ub * d;
    const QPointF bis = (ua + ub) / std::hypot((ua + ub).x(), (ua + ub).y());
    const QPointF c = corner + bis * (r / std::sin(theta / 2));
    path.lineTo(t1);
    // Qt's angles run counter-clockwise on screen, in degrees.
    const double a1 = std::atan2(-(t1.y() - c.y()), t1.x() - c.x()) * 180 / M_PI;
    const double a2 = std::atan2(-(t2.y() - c.y()), t2.x() - c.x()) * 180 / M_PI;
    // Brings the sweep to the short way round: a start of -180 and an end of 90 give 270, which
    // becomes -90.
    double sweep = a2 - a1;
    while (sweep > 180) sweep -= 360;
    while (sweep < -180) sweep += 360;
    path.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), a1, sweep);
}

}  // namespace

QPainterPath roundedCornerPath(const QRectF& rect, double tl, double tr, double bl, double br) {
    const double minX = rect.left(), minY = rect.top(), maxX = rect.right(), maxY = rect.bottom();
    QPainterPath path;
    path.moveTo(tl != 0 ? QPointF(minX + tl, minY) : QPointF(minX, minY));
    if (tr != 0) {
        path.lineTo(maxX - tr, minY);
        arcToPoint(path, {maxX, minY}, {maxX, minY + tr}, tr);
    } else {
        path.lineTo(maxX, minY);
    }
    if (br != 0) {
        path.lineTo(maxX, maxY - br);
        arcToPoint(path, {maxX, maxY}, {maxX - br, maxY}, br);
    } else {
        path.lineTo(maxX, maxY);
    }
    if (bl != 0) {
        path.lineTo(minX + bl, maxY);
        arcToPoint(path, {minX, maxY}, {minX, maxY - bl}, bl);
    } else {
        path.lineTo(minX, maxY);
    }
    if (tl != 0) {
        path.lineTo(minX, minY + tl);
        arcToPoint(path, {minX, minY}, {minX + tl, minY}, tl);
    } else {
        path.lineTo(minX, minY);
    }
    path.closeSubpath();
    return path;
}

RoundedCornersView::RoundedCornersView(QWidget* parent) : QWidget(parent) {}

// The index runs top-left, top-right, bottom-left, bottom-right, as updateMask() passes the radii
// on; this is not the clockwise order of the path.
void RoundedCornersView::setRadius(int corner, double r) {
    radii_[corner] = r;
    // The mask follows at the next layout pass.
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void RoundedCornersView::updateMask() {
    maskPath_ = roundedCornerPath(QRectF(rect()), radii_[0], radii_[1], radii_[2], radii_[3]);
    // The region is made of whole pixels, so the clipped edge is not smoothed.
    setMask(QRegion(maskPath_.toFillPolygon().toPolygon()));
}

bool RoundedCornersView::event(QEvent* e) {
    if (e->type() == QEvent::LayoutRequest) updateMask();
    return QWidget::event(e);
}

void RoundedCornersView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    updateMask();
}

}  // namespace tolva
