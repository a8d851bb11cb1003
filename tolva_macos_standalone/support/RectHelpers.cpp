/*
 * Centres rectangles by working out the top left corner that puts the middle at a point, keeping
 * the size. The set functions change their argument; the others return a new rectangle.
 */
#include "support/RectHelpers.h"

namespace tolva {

void setCenter(QRectF& rect, const QPointF& center) { rect.moveTopLeft(originCenteredAt(center, rect.size())); }
void setCenterX(QRectF& rect, double x) { rect.moveLeft(x - rect.width() / 2); }
void setCenterY(QRectF& rect, double y) { rect.moveTop(y - rect.height() / 2); }

QPointF originCenteredAt(const QPointF& center, const QSizeF& size) {
    return {center.x() - size.width() / 2, center.y() - size.height() / 2};
}

QRectF centered(const QRectF& rect, std::optional<double> x, std::optional<double> y) {
    // A 10 x 20 rectangle at (0, 0) with x = 50 and no y gets its middle at (50, 10) and its
    // origin at (45, 0).
    const QPointF middle(x.value_or(rect.center().x()), y.value_or(rect.center().y()));
    return QRectF(originCenteredAt(middle, rect.size()), rect.size());
}

QRectF centered(const QRectF& rect, std::optional<QPointF> center) {
    return center ? centered(rect, center->x(), center->y()) : rect;
}
QRectF centeredX(const QRectF& rect, std::optional<double> x) { return centered(rect, x, std::nullopt); }
QRectF centeredY(const QRectF& rect, std::optional<double> y) { return centered(rect, std::nullopt, y); }

}  // namespace tolva
