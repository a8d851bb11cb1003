/*
 * Copies the colours and unit points at the first resize and paints from that copy, so setting the
 * public fields afterwards changes nothing on screen.
 */
#include "widgets/GradientView.h"

#include <QLinearGradient>
#include <QPainter>

namespace tolva {

GradientView::GradientView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void GradientView::resizeEvent(QResizeEvent*) {
    if (!layer_) layer_ = GradientLayer{startColor, endColor, startPoint, endPoint, {}};
    layer_->frame = rect();
}

void GradientView::paintEvent(QPaintEvent*) {
    if (!layer_) return;
    const QRectF f = layer_->frame;
    // Unit points scale to the frame: the default (0.5, 0) to (0.5, 1) in a 200 by 100 view runs
    // from (100, 0) to (100, 100).
    QLinearGradient g(f.left() + layer_->startPoint.x() * f.width(), f.top() + layer_->startPoint.y() * f.height(),
                      f.left() + layer_->endPoint.x() * f.width(), f.top() + layer_->endPoint.y() * f.height());
    g.setColorAt(0, layer_->startColor);
    g.setColorAt(1, layer_->endColor);
    QPainter(this).fillRect(f, g);
}

}  // namespace tolva
