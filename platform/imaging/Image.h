#pragma once
// An image as a recipe over bitmaps: an extent in pixels whose origin is at
// the bottom left (y grows upwards), built from bitmaps, colours, crops,
// transforms and source-over compositing. Nothing is drawn until render().

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QTransform>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class Image {
public:
    // An empty image (empty extent).
    Image();
    // The bitmap with its bottom-left corner at (0, 0).
    explicit Image(const QImage& bitmap);
    // An infinite image of one colour.
    static Image color(const QColor& color);

    QRectF extent() const;
    bool isInfinite() const;
    bool isEmpty() const;

    Image cropped(const QRectF& rect) const;
    // Applies t to the image's coordinates (y up).
    Image transformed(const QTransform& t) const;
    Image translated(double dx, double dy) const { return transformed(QTransform::fromTranslate(dx, dy)); }
    Image scaled(double sx, double sy) const { return transformed(QTransform::fromScale(sx, sy)); }
    // This image laid over background ("CISourceOverCompositing").
    Image compositedOver(const Image& background) const;
    // Alpha multiplied by opacity (0...1).
    Image withOpacity(double opacity) const;
    // Unsharp mask (Gaussian radius, intensity), then luminance sharpening
    // (sharpness) as one eager step; none for an infinite or empty image.
    std::optional<Image> sharpened(double radius, double intensity, double sharpness) const;

    // Each row of the rendered extent (unpremultiplied ARGB32) passed through
    // kernel, placed at the same extent; none for an infinite or empty image.
    using RowKernel = std::function<void(QRgb* row, int count)>;
    std::optional<Image> applyingRowKernel(const RowKernel& kernel) const;

    // Draws rect (whole pixels around it) into a new bitmap, top row first;
    // a null bitmap when rect exceeds the program's pixel limit.
    QImage render(const QRectF& rect) const;
    // Draws the whole extent; none when it is infinite or empty.
    std::optional<QImage> render() const;

    struct Node;

private:
    explicit Image(std::shared_ptr<const Node> node);
    std::shared_ptr<const Node> node_;
};

}  // namespace platform
