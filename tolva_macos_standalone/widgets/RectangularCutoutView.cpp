#include "widgets/RectangularCutoutView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

namespace tolva {

RectangularCutoutView::RectangularCutoutView(const QRect& frame, const QRectF& cut, std::optional<QImage> image,
                                             std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), cutout(cut), backgroundImage(std::move(image)), backgroundColorGiven(std::move(color)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(frame);
}

void RectangularCutoutView::draw(QPainter& p, const QRectF& rect) const {
    // The window is left unpainted (not cleared): in a widget tree, cleared
    // pixels would wipe out the views below it in the shared backing store.
    p.save();
    QPainterPath outside;
    outside.addRect(rect);
    if (!cutout.isEmpty()) {
        QPainterPath window;
        window.addRect(cutout);
        outside = outside.subtracted(window);
    }
    p.setClipPath(outside, Qt::IntersectClip);
    if (backgroundColorGiven) p.fillRect(rect, *backgroundColorGiven);
    if (backgroundImage) {
        const QSizeF size = backgroundImage->size();
        p.drawImage(QRectF(rect.center() - QPointF(size.width() / 2, size.height() / 2), size), *backgroundImage);
    }
    p.restore();
    if (showBorder) {
        p.setPen(QPen(Qt::white, 4));
        p.setBrush(Qt::NoBrush);
        p.drawRect(borderRect());
    }
}

void RectangularCutoutView::paintEvent(QPaintEvent* event) {
    // The picture is centred in the whole view, also when only a part is repainted.
    QPainter p(this);
    p.setClipRect(event->rect());
    draw(p, QRectF(rect()));
}

}  // namespace tolva
