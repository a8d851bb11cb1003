/*
 * Builds image recipes by scaling, moving and compositing other images. The scaling functions
 * start from the width and height ratios of target to source and differ in which ratio they use.
 * Padding, bleed and insets lay the picture over a canvas cropped to the final size.
 */
#include "support/ImageHelpers.h"

#include <algorithm>
#include <cmath>

namespace tolva {

using platform::Image;

namespace {
QPointF ratios(const QSizeF& target, const Image& image) {
    const QRectF e = image.extent();
    return {target.width() / e.width(), target.height() / e.height()};
}
Image whiteCanvas(double width, double height) { return Image::color(Qt::white).cropped(QRectF(0, 0, width, height)); }
}  // namespace

std::optional<QImage> renderedBitmap(const Image& image) { return image.render(); }

Image scaled(const Image& image, const QSizeF& size) {
    const QPointF r = ratios(size, image);
    return image.scaled(r.x(), r.y());
}

Image scaledToFill(const Image& image, const QSizeF& size) {
    const QPointF r = ratios(size, image);
    // For a 400 x 300 image and a 200 x 200 target the ratios are 0.5 and 0.667; the larger gives
    // about 267 x 200, which overhangs in width.
    const double s = std::max(r.x(), r.y());
    return image.scaled(s, s);
}

Image scaledToFit(const Image& image, const QSizeF& size) {
    const QPointF r = ratios(size, image);
    const double s = std::min(r.x(), r.y());
    return image.scaled(s, s);
}

Image scaledToMatch(const Image& image, const Image& other) { return scaled(image, other.extent().size()); }
Image scaledToFill(const Image& image, const Image& other) { return scaledToFill(image, other.extent().size()); }
Image scaledToFit(const Image& image, const Image& other) { return scaledToFit(image, other.extent().size()); }

Image padded(const Image& image, double margin, const QColor& color) {
    const QRectF e = image.extent();
    const Image background =
        Image::color(color).cropped(QRectF(0, 0, e.width() + 2 * margin, e.height() + 2 * margin));
    return image.translated(margin, margin).compositedOver(background);
}

Image addingCenterBleed(const Image& image, double centerBleed) {
    const double w = image.extent().width(), h = image.extent().height();
    const bool upright = std::min(h, w) == w;
    // For a 100 x 150 image and a bleed of 20 the canvas is 220 x 150 and the second copy starts
    // at x = 120, leaving 100 to 120 white.
    const Image canvas = upright ? whiteCanvas(2 * w + centerBleed, h) : whiteCanvas(w, 2 * h + centerBleed);
    const Image first = image.compositedOver(canvas);
    const Image second =
        upright ? image.translated(centerBleed + std::ceil(w), 0) : image.translated(0, centerBleed + std::ceil(h));
    return second.compositedOver(first);
}

Image applyingPrintInsets(const Image& image, int top, int right, int bottom, int left) {
    const double w = image.extent().width(), h = image.extent().height();
    // The offset is (left, bottom), so y grows upward here. A width of 1000 with left 40 and right
    // 20 scales by 0.94 to 940 and runs from 40 to 980.
    const Image content = image.scaled((w - (right + left)) / w, (h - (top + bottom)) / h).translated(left, bottom);
    return content.compositedOver(whiteCanvas(w, h));
}

}  // namespace tolva
