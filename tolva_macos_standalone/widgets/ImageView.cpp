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

void setViewTag(QWidget* view, int tag) { view->setProperty("tolvaTag", tag); }

int viewTag(const QWidget* view) { return view->property("tolvaTag").toInt(); }

QWidget* viewWithTag(QWidget* root, int tag) {
    if (!root) return nullptr;
    if (viewTag(root) == tag) return root;
    for (auto* child : root->findChildren<QWidget*>())
        if (viewTag(child) == tag) return child;
    return nullptr;
}

}  // namespace tolva
