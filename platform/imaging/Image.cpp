#include "platform/imaging/Image.h"

#include "platform/imaging/ImageCodec.h"

#include <QPainter>
#include <cmath>
#include <variant>

namespace platform {

namespace {
struct Bitmap {
    QImage image;
};
struct Fill {
    QColor color;
};
struct Crop {
    QRectF rect;
    std::shared_ptr<const Image::Node> input;
};
struct Transform {
    QTransform t;
    std::shared_ptr<const Image::Node> input;
};
struct SourceOver {
    std::shared_ptr<const Image::Node> foreground, background;
};
}  // namespace

struct Image::Node {
    std::variant<Bitmap, Fill, Crop, Transform, SourceOver> op;
    QRectF extent;
    bool infinite = false;

    // Draws the node; toDevice maps the node's coordinates to the bitmap.
    void paint(QPainter& p, const QTransform& toDevice) const {
        if (auto* b = std::get_if<Bitmap>(&op)) {
            // Bitmap rows run top-down; image coordinates run bottom-up.
            p.setTransform(QTransform(1, 0, 0, -1, 0, b->image.height()) * toDevice);
            p.drawImage(QPointF(0, 0), b->image);
        } else if (auto* f = std::get_if<Fill>(&op)) {
            p.resetTransform();
            p.fillRect(QRect(QPoint(0, 0), p.device() ? QSize(p.device()->width(), p.device()->height()) : QSize()),
                       f->color);
        } else if (auto* c = std::get_if<Crop>(&op)) {
            p.save();
            p.setTransform(toDevice);
            p.setClipRect(c->rect, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
            c->input->paint(p, toDevice);
            p.restore();
        } else if (auto* t = std::get_if<Transform>(&op)) {
            t->input->paint(p, t->t * toDevice);
        } else if (auto* s = std::get_if<SourceOver>(&op)) {
            s->background->paint(p, toDevice);
            s->foreground->paint(p, toDevice);
        }
    }
};

Image::Image() : Image(std::make_shared<const Node>(Node{Bitmap{}, QRectF(), false})) {}

Image::Image(const QImage& bitmap)
    : Image(std::make_shared<const Node>(Node{Bitmap{bitmap}, QRectF(0, 0, bitmap.width(), bitmap.height()), false})) {}

Image::Image(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Image Image::color(const QColor& color) { return Image(std::make_shared<const Node>(Node{Fill{color}, QRectF(), true})); }

QRectF Image::extent() const { return node_->extent; }
bool Image::isInfinite() const { return node_->infinite; }
bool Image::isEmpty() const { return !node_->infinite && node_->extent.isEmpty(); }

Image Image::cropped(const QRectF& rect) const {
    const QRectF extent = node_->infinite ? rect : node_->extent.intersected(rect);
    return Image(std::make_shared<const Node>(Node{Crop{rect, node_}, extent, false}));
}

Image Image::transformed(const QTransform& t) const {
    return Image(std::make_shared<const Node>(Node{Transform{t, node_}, t.mapRect(node_->extent), node_->infinite}));
}

Image Image::compositedOver(const Image& background) const {
    const bool infinite = node_->infinite || background.node_->infinite;
    const QRectF extent = infinite ? QRectF() : node_->extent.united(background.node_->extent);
    return Image(std::make_shared<const Node>(Node{SourceOver{node_, background.node_}, extent, infinite}));
}

QImage Image::render(const QRectF& rect) const {
    const double x0 = std::floor(rect.left()), y0 = std::floor(rect.top());
    const double x1 = std::ceil(rect.right()), y1 = std::ceil(rect.bottom());
    if (!isAcceptableImageSize(x1 - x0, y1 - y0)) return QImage();
    QImage out(static_cast<int>(x1 - x0), static_cast<int>(y1 - y0), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return out;
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Image coordinates (y up) to bitmap pixels (top row first).
    node_->paint(p, QTransform(1, 0, 0, -1, -x0, y1));
    return out;
}

std::optional<QImage> Image::render() const {
    if (isInfinite() || isEmpty()) return std::nullopt;
    QImage out = render(node_->extent);
    if (out.isNull()) return std::nullopt;
    return out;
}

std::optional<Image> Image::applyingRowKernel(const RowKernel& kernel) const {
    auto rendered = render();
    if (!rendered) return std::nullopt;
    QImage bitmap = rendered->convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < bitmap.height(); ++y) kernel(reinterpret_cast<QRgb*>(bitmap.scanLine(y)), bitmap.width());
    const QRectF e = node_->extent;
    return Image(bitmap).translated(std::floor(e.left()), std::floor(e.top()));
}

}  // namespace platform
