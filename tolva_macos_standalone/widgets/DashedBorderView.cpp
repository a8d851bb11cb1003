/*
 * Keeps a rounded path in step with the widget's bounds and strokes it with a dashed pen once
 * updateDashes has been called.
 */
#include "widgets/DashedBorderView.h"

#include <QPainter>

namespace tolva {

DashedBorderView::DashedBorderView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void DashedBorderView::updateDashes(const QColor& strokeColor, double radius) {
    cornerRadius = radius;
    shape_.strokeColor = strokeColor;
    shape_.installed = true;
    follow();
}

void DashedBorderView::follow() {
    shape_.frame = rect();
    shape_.path = QPainterPath();
    shape_.path.addRoundedRect(QRectF(rect()), *cornerRadius, *cornerRadius);
    update();
}

void DashedBorderView::resizeEvent(QResizeEvent*) {
    // Before updateDashes there may be no radius, and follow dereferences it.
    if (cornerRadius) follow();
}

void DashedBorderView::paintEvent(QPaintEvent*) {
    if (!shape_.installed) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(shape_.strokeColor, shape_.lineWidth);
    // QPen counts dashes in pen widths, so 4 points on a 2-point line are passed as 2.
    pen.setDashPattern({shape_.dashPattern[0] / shape_.lineWidth, shape_.dashPattern[1] / shape_.lineWidth});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape_.path);
}

}  // namespace tolva
