#pragma once
// Centring rectangles; y grows the way the caller's coordinates do.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace tolva {

// Moves the rectangle so that its middle is at the point; the size stays.
void setCenter(QRectF& rect, const QPointF& center);
void setCenterX(QRectF& rect, double x);
void setCenterY(QRectF& rect, double y);

// The origin of a rectangle of the given size whose middle is the point.
QPointF originCenteredAt(const QPointF& center, const QSizeF& size);

// The same size with its middle at the point; an absent coordinate keeps the
// rectangle's own middle on that axis.
QRectF centered(const QRectF& rect, std::optional<QPointF> center);
QRectF centered(const QRectF& rect, std::optional<double> x, std::optional<double> y);
QRectF centeredX(const QRectF& rect, std::optional<double> x);
QRectF centeredY(const QRectF& rect, std::optional<double> y);

}  // namespace tolva
