#include "widgets/ImageView.h"

#include <QPainter>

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
    p.setClipRect(rect());
    p.drawImage(platform::ui::placeContent(QSizeF(image_->size()), QRectF(rect()), contentMode), *image_);
}

}  // namespace tolva
