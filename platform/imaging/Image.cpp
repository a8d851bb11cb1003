/*
 * Builds pictures as trees of immutable nodes and draws them with QPainter on request. Cropping,
 * transforming, compositing and opacity wrap the current node in a new one and work out its extent
 * at once, so questions about size need no drawing. render() allocates a bitmap and calls
 * Node::paint(), which walks down to the bitmaps and colours, passing the combined transform along
 * while the painter carries clip and opacity. sharpened() and applyingRowKernel() render first,
 * change the pixels and start a new tree from the result.
 */
#include "platform/imaging/Image.h"

#include "platform/imaging/ImageCodec.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>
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
struct Opacity {
    double opacity;
    std::shared_ptr<const Image::Node> input;
};
}  // namespace

// Nodes are held as const, so several images can share one input without copying it. When infinite
// is set, extent is an empty rectangle and must not be read as a size.
struct Image::Node {
    std::variant<Bitmap, Fill, Crop, Transform, SourceOver, Opacity> op;
    QRectF extent;
    bool infinite = false;

    // Draws the node; toDevice maps the node's coordinates to the bitmap.
    void paint(QPainter& p, const QTransform& toDevice) const {
        // With a bitmap 10 rows high, the top of row 0 lands at y = 10 and the bottom edge at y =
        // 0, before toDevice is applied.
        if (auto* b = std::get_if<Bitmap>(&op)) {
            // Bitmap rows run top-down; image coordinates run bottom-up.
            p.setTransform(QTransform(1, 0, 0, -1, 0, b->image.height()) * toDevice);
            p.drawImage(QPointF(0, 0), b->image);
        } else if (auto* f = std::get_if<Fill>(&op)) {
            // The colour floods the whole device. The clip of an enclosing crop bounds it, and
            // QPainter keeps that clip when the transform is reset.
            p.resetTransform();
            p.fillRect(QRect(QPoint(0, 0), p.device() ? QSize(p.device()->width(), p.device()->height()) : QSize()),
                       f->color);
        } else if (auto* c = std::get_if<Crop>(&op)) {
            // Restoring afterwards keeps this clip away from siblings, such as a foreground
            // painted after a cropped background.
            p.save();
            p.setTransform(toDevice);
            // Nested crops have to intersect, or a larger inner crop would undo the outer one.
            p.setClipRect(c->rect, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
            c->input->paint(p, toDevice);
            p.restore();
        } else if (auto* t = std::get_if<Transform>(&op)) {
            // Qt applies the left factor first: the node's own transform, then everything outside
            // it.
            t->input->paint(p, t->t * toDevice);
        } else if (auto* s = std::get_if<SourceOver>(&op)) {
            s->background->paint(p, toDevice);
            s->foreground->paint(p, toDevice);
        } else if (auto* o = std::get_if<Opacity>(&op)) {
            p.save();
            // Multiplying by the opacity already set makes nesting work: 0.5 inside 0.5 paints at
            // 0.25.
            p.setOpacity(p.opacity() * std::clamp(o->opacity, 0.0, 1.0));
            o->input->paint(p, toDevice);
            p.restore();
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
    // Cropping makes an infinite image finite, with rect itself as the extent.
    const QRectF extent = node_->infinite ? rect : node_->extent.intersected(rect);
    return Image(std::make_shared<const Node>(Node{Crop{rect, node_}, extent, false}));
}

Image Image::transformed(const QTransform& t) const {
    return Image(std::make_shared<const Node>(Node{Transform{t, node_}, t.mapRect(node_->extent), node_->infinite}));
}

Image Image::compositedOver(const Image& background) const {
    const bool infinite = node_->infinite || background.node_->infinite;
    // One infinite layer makes the result infinite, so a later crop takes its whole rectangle as
    // extent.
    const QRectF extent = infinite ? QRectF() : node_->extent.united(background.node_->extent);
    return Image(std::make_shared<const Node>(Node{SourceOver{node_, background.node_}, extent, infinite}));
}

Image Image::withOpacity(double opacity) const {
    return Image(std::make_shared<const Node>(Node{Opacity{opacity, node_}, node_->extent, node_->infinite}));
}

namespace {
// Three box passes along rows then columns approximate a Gaussian of sigma.
void blurPlane(std::vector<float>& plane, int w, int h, double sigma) {
    if (sigma <= 0 || w <= 0 || h <= 0) return;
    // Half-width of the box, whose window is 2r + 1 samples. Sigma 1.69 gives sqrt(12.42) / 2 =
    // 1.76, so r = 2 and a window of 5.
    const int r = std::max(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0)));
    std::vector<float> line(size_t(std::max(w, h)));
    auto pass = [&](int count, int length, auto at) {
        for (int l = 0; l < count; ++l) {
            // The line is copied first because results overwrite the plane while the running sum
            // still has to subtract the old values.
            for (int i = 0; i < length; ++i) line[size_t(i)] = at(l, i);
            double sum = 0;
            int n = 0;
            // Starts with the first r samples; the loop adds the one entering on the right and
            // drops the one leaving on the left. n counts the samples really inside, so edges
            // average fewer values instead of fading towards zero.
            for (int i = 0; i < std::min(r, length); ++i) sum += line[size_t(i)], ++n;
            for (int i = 0; i < length; ++i) {
                if (i + r < length) sum += line[size_t(i + r)], ++n;
                if (i - r - 1 >= 0) sum -= line[size_t(i - r - 1)], --n;
                at(l, i) = float(sum / n);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(h, w, [&](int y, int x) -> float& { return plane[size_t(y) * w + x]; });
        pass(w, h, [&](int x, int y) -> float& { return plane[size_t(y) * w + x]; });
    }
}
}  // namespace

std::optional<Image> Image::sharpened(double radius, double intensity, double sharpness) const {
    auto rendered = render();
    if (!rendered) return std::nullopt;
    // Straight alpha, so that the colour arithmetic works on values not scaled by alpha.
    QImage bitmap = rendered->convertToFormat(QImage::Format_ARGB32);
    const int w = bitmap.width(), h = bitmap.height();
    // Unsharp mask on each colour channel.
    std::vector<float> planes[3];
    for (auto& p : planes) p.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(bitmap.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            planes[0][size_t(y) * w + x] = qRed(row[x]);
            planes[1][size_t(y) * w + x] = qGreen(row[x]);
            planes[2][size_t(y) * w + x] = qBlue(row[x]);
        }
    }
    // With a radius of zero or less the copies stay unblurred, the difference below is zero and
    // the unsharp mask changes nothing.
    std::vector<float> blurred[3] = {planes[0], planes[1], planes[2]};
    for (auto& b : blurred) blurPlane(b, w, h, radius);
    std::vector<float> luma(size_t(w) * h);
    for (size_t i = 0; i < luma.size(); ++i) {
        // A value of 100 over a blurred 90 with intensity 0.5 becomes 105. Results stay unclamped
        // floats until the final write.
        for (int c = 0; c < 3; ++c) planes[c][i] += float(intensity) * (planes[c][i] - blurred[c][i]);
        luma[i] = 0.2126f * planes[0][i] + 0.7152f * planes[1][i] + 0.0722f * planes[2][i];
    }
    // Luminance sharpening: the luma's fine detail added to every channel.
    std::vector<float> lumaBlur = luma;
    blurPlane(lumaBlur, w, h, 1.69);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const float detail = float(sharpness) * (luma[i] - lumaBlur[i]);
            auto ch = [&](int c) { return std::clamp(int(std::lround(planes[c][i] + detail)), 0, 255); };
            row[x] = qRgba(ch(0), ch(1), ch(2), qAlpha(row[x]));
        }
    }
    // render() starts at whole pixels, so the new bitmap goes back to the floored corner: a left
    // edge of 2.5 returns to 2. In y-up coordinates top() is the lower edge.
    const QRectF e = node_->extent;
    return Image(bitmap).translated(std::floor(e.left()), std::floor(e.top()));
}

QImage Image::render(const QRectF& rect) const {
    const double x0 = std::floor(rect.left()), y0 = std::floor(rect.top());
    const double x1 = std::ceil(rect.right()), y1 = std::ceil(rect.bottom());
    // Checked while still double, so huge or non-finite sides never reach the int casts. An empty
    // rect also ends here.
    if (!isAcceptableImageSize(x1 - x0, y1 - y0)) return QImage();
    QImage out(static_cast<int>(x1 - x0), static_cast<int>(y1 - y0), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return out;
    // A new QImage has undefined pixels, and parts that no node covers must come out transparent.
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
