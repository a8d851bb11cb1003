/*
 * Keeps an optional picture and paints it clipped to the view's bounds; setImage schedules a
 * repaint, whereas a change of contentMode or cornerRadius alone shows at the next paint.
 */
#include "widgets/ImageView.h"

#include <QPainter>
#include <QPainterPath>

namespace tolva {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::setImage(std::optional<QImage> image) {
    image_ = std::move(image);
    update();
}

void ImageView::paintEvent(QPaintEvent*) {
    if (!image_ || image_->isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (cornerRadius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        p.setClipPath(clip);
    } else {
        p.setClipRect(rect());
    }
    p.drawImage(platform::ui::placeContent(QSizeF(image_->size()), QRectF(rect()), contentMode), *image_);
}

}  // namespace tolva
