#include "widgets/RectangularCutoutView.h"

#include <QPaintEvent>
#include <QPainter>

namespace tolva {

RectangularCutoutView::RectangularCutoutView(const QRect& frame, const QRectF& cut, std::optional<QImage> image,
                                             std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), cutout(cut), backgroundImage(std::move(image)), backgroundColorGiven(std::move(color)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(frame);
}

void RectangularCutoutView::draw(QPainter& p, const QRectF& rect) const {
    if (backgroundColorGiven) p.fillRect(rect, *backgroundColorGiven);
    if (backgroundImage) {
        const QSizeF size = backgroundImage->size();
        p.drawImage(QRectF(rect.center() - QPointF(size.width() / 2, size.height() / 2), size), *backgroundImage);
    }
    const QRectF window = rect.intersected(cutout);
    if (!window.isEmpty()) {
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(window, Qt::transparent);
        p.restore();
    }
    if (showBorder) {
        p.setPen(QPen(Qt::white, 4));
        p.setBrush(Qt::NoBrush);
        p.drawRect(borderRect());
    }
}

void RectangularCutoutView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    draw(p, event->rect());
}

}  // namespace tolva
