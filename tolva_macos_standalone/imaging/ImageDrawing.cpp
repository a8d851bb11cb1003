/*
 * Builds the transforms that turn a stored bitmap upright and draws bitmaps through them, besides
 * composing shadowed thumbnails and circled icons. The main path takes an image's orientation,
 * limits its size, derives a transform from the resulting display size, and then moves or paints
 * the pixels into a new canvas. Transforms count y upwards while Qt's pixels count it downwards,
 * so the drawing step converts on both sides. When a canvas can't be allocated, the drawing
 * functions hand back the picture they were given.
 */
#include "imaging/ImageDrawing.h"

#include "support/WLog.h"
#include "platform/imaging/ImageCodec.h"

#include <QCoreApplication>
#include <QPainter>
#include <QThread>
#include <cmath>
#include <cstdio>

namespace tolva {

namespace {
using O = ImageOrientation;

// Qt puts each new step in front of the existing ones, so the flip acts on a point before whatever
// t already does. With dx = 100 and sx = -1, x = 30 goes to 70.
QTransform mirroredAcross(QTransform t, double dx, double dy, double sx, double sy) {
    t.translate(dx, dy);
    t.scale(sx, sy);
    return t;
}

// Bitmap pixels of a w x h image to a canvas of height canvasHeight through
// t, all with y up as the transforms are written.
QTransform pixelsToCanvas(const QTransform& t, double h, double canvasHeight) {
    // Qt applies the leftmost matrix first: flip to y up, then t, then flip back. The two heights
    // differ when the sides are exchanged.
    return QTransform(1, 0, 0, -1, 0, h) * t * QTransform(1, 0, 0, -1, 0, canvasHeight);
}

bool isSideways(ImageOrientation o) {
    return o == O::left || o == O::right || o == O::leftMirrored || o == O::rightMirrored;
}

// Separable box blur of a premultiplied ARGB32 bitmap, radius r.
void boxBlur(QImage& img, int r) {
    if (r <= 0) return;
    const int w = img.width(), h = img.height();
    std::vector<int> sums(4);
    auto pass = [&](bool horizontal) {
        const int lines = horizontal ? h : w, len = horizontal ? w : h;
        std::vector<QRgb> buf(len);
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(img.scanLine(l))[i]
                                  : reinterpret_cast<QRgb*>(img.scanLine(i))[l];
            };
            // Works from a copy of the line, as the pixels written below would otherwise feed into
            // the sums of their neighbours.
            for (int i = 0; i < len; ++i) buf[i] = at(i);
            for (int i = 0; i < len; ++i) {
                // The divisor stays the full window even at the ends, so pixels beyond the image
                // count as transparent and the blur fades out there. With r = 2, the first of a
                // row of opaque pixels gets alpha 3 * 255 / 5 = 153. Averaging the channels
                // directly is right only for premultiplied colours.
                int a = 0, rr = 0, g = 0, b = 0, n = 2 * r + 1;
                for (int k = i - r; k <= i + r; ++k) {
                    if (k < 0 || k >= len) continue;
                    a += qAlpha(buf[k]), rr += qRed(buf[k]), g += qGreen(buf[k]), b += qBlue(buf[k]);
                }
                at(i) = qRgba(rr / n, g / n, b / n, a / n);
            }
        }
    };
    // A row pass followed by a column pass equals one blur over a square window, at far less cost.
    pass(true);
    pass(false);
}
}  // namespace

QSizeF displaySize(const QSizeF& stored, ImageOrientation orientation) {
    return isSideways(orientation) ? stored.transposed() : stored;
}

// The size is the upright one, so a sideways bitmap is h wide and w high. For left, a stored point
// (x, y) lands on (w - y, x): with an upright size of 300 x 400, the stored origin goes to (300,
// 0).
OrientationTransform orientationTransform(ImageOrientation orientation, const QSizeF& size, bool mirror) {
    const double w = size.width(), h = size.height();
    QTransform t;
    bool swap = false;
    bool sideMirror = false;  // the mirror of rotated orientations
    switch (orientation) {
    case O::up:
        if (mirror) t = mirroredAcross(t, w, 0, -1, 1);
        break;
    case O::down:
        t.translate(w, h);
        t.rotateRadians(M_PI);
        if (mirror) t = mirroredAcross(t, w, 0, -1, 1);
        break;
    case O::left:
        t.translate(w, 0);
        t.rotateRadians(M_PI / 2);
        swap = sideMirror = true;
        break;
    case O::right:
        t.translate(0, h);
        t.rotateRadians(-M_PI / 2);
        swap = sideMirror = true;
        break;
    case O::upMirrored:
        // A mirrored image that is to be mirrored again needs no flip, as the two cancel out.
        if (!mirror) t = mirroredAcross(t, w, 0, -1, 1);
        break;
    case O::downMirrored:
        t.translate(w, h);
        t.rotateRadians(M_PI);
        if (!mirror) t = mirroredAcross(t, w, 0, -1, 1);
        break;
    case O::leftMirrored:
        t.translate(w, 0);
        t.rotateRadians(M_PI / 2);
        // Flips across h, not w, because h is the stored width of a sideways bitmap.
        t = mirroredAcross(t, h, 0, -1, 1);
        swap = sideMirror = true;
        break;
    case O::rightMirrored:
        t.translate(0, h);
        t.rotateRadians(-M_PI / 2);
        t = mirroredAcross(t, h, 0, -1, 1);
        swap = sideMirror = true;
        break;
    default:
        return {};
    }
    // A quarter turn makes the stored vertical axis the horizontal one, so mirroring the upright
    // picture means flipping stored y. For left, (w - y, x) becomes (y, x).
    if (sideMirror && mirror) t = mirroredAcross(t, 0, w, 1, -1);
    return {t, swap};
}

// As above, size is the upright size, also when from is left or right. Turning up into left at 400
// x 300 sends (400, 0) to (0, -400) by the rotation and to (0, 0) by the shift.
OrientationTransform transformForOrientation(ImageOrientation from, ImageOrientation to, const QSizeF& size) {
    const auto plain = [](O o) { return o == O::up || o == O::down || o == O::left || o == O::right; };
    if (!plain(from) || !plain(to)) {
        std::printf("Quillmark transformForOrientation: *** WARNING, mirrored orientations NOT implemented\n");
        std::fflush(stdout);
        return {};
    }
    const double w = size.width(), h = size.height();
    // The rotation is about the origin and would leave the picture outside the canvas; the shift,
    // applied after it, brings it back to positive coordinates.
    auto make = [](double tx, double ty, double angle, bool swap) {
        QTransform t;
        t.translate(tx, ty);
        t.rotateRadians(angle);
        return OrientationTransform{t, swap};
    };
    // Must come before the switch, whose last return in each case relies on only one target being
    // left.
    if (from == to) return {};
    const double pi = M_PI;
    switch (from) {
    case O::up:
        if (to == O::down) return make(w, h, pi, false);
        if (to == O::left) return make(0, w, -pi / 2, true);
        return make(h, 0, pi / 2, true);
    case O::down:
        if (to == O::up) return make(w, h, pi, false);
        if (to == O::left) return make(h, 0, pi / 2, true);
        return make(0, w, -pi / 2, true);
    case O::left:
        if (to == O::up) return make(w, 0, pi / 2, true);
        if (to == O::down) return make(0, h, -pi / 2, true);
        return make(h, w, pi, false);
    default:  // right
        if (to == O::up) return make(0, h, -pi / 2, true);
        if (to == O::down) return make(w, 0, pi / 2, true);
        return make(h, w, pi, false);
    }
}

// swapSides has to agree with the transform, since it alone decides the canvas size.
QImage redrawn(const QImage& bitmap, const QTransform& transform, bool swapSides) {
    const int w = bitmap.width(), h = bitmap.height();
    if (bitmap.isNull() || w <= 0 || h <= 0) return bitmap;
    const int cw = swapSides ? h : w, ch = swapSides ? w : h;
    const QTransform toCanvas = pixelsToCanvas(transform, h, ch);
    // Quarter turns and flips that land exactly on the canvas: moved pixels,
    // no resampling (fast for full-size photos).
    const auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
    // The mapped rectangle has to cover the canvas exactly, so a shifted picture goes to the
    // painter below. A plain mirror, x to w - x, passes.
    if (toCanvas.type() <= QTransform::TxRotate && unit(toCanvas.m11()) && unit(toCanvas.m12()) &&
        unit(toCanvas.m21()) && unit(toCanvas.m22()) && toCanvas.mapRect(QRectF(0, 0, w, h)) == QRectF(0, 0, cw, ch)) {
        QImage moved = bitmap.transformed(toCanvas);
        if (moved.size() == QSize(cw, ch)) return moved;
    }
    QImage out(cw, ch, bitmap.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (out.isNull()) return bitmap;
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setTransform(toCanvas);
    p.drawImage(QPointF(0, 0), bitmap);
    p.end();
    return out;
}

OrientedImage rotatedAndMirrored(const OrientedImage& image, bool mirror, std::optional<double> longestSide) {
    if (!image.bitmap) {
        // Without a bitmap the turn is added to the recipe, and the result is again a recipe, now
        // marked upright.
        if (!image.recipe) return image;
        const auto t = orientationTransform(image.orientation, displaySize(image.recipe->extent().size(), image.orientation), mirror);
        return OrientedImage{std::nullopt, image.recipe->transformed(t.transform), ImageOrientation::up};
    }
    const QCoreApplication* app = QCoreApplication::instance();
    // Only logs; the work still goes on in the calling thread. Without an application object there
    // is no main thread to compare with.
    if (app && QThread::currentThread() == app->thread())
        WLog(QStringLiteral("WARNING: image rotation/mirroring on main thread"));
    QImage bitmap = *image.bitmap;
    if (longestSide && (bitmap.width() > *longestSide || bitmap.height() > *longestSide)) {
        const QSizeF shown = displaySize(QSizeF(bitmap.size()), image.orientation);
        const double L = *longestSide, w = shown.width(), h = shown.height();
        QSizeF fit(L, L);
        // Fits the shown size, then turns the result back to stored sides. A left bitmap of 4000 x
        // 3000 shows as 3000 x 4000; with L = 1000 the fit is 750 x 1000 and the target 1000 x
        // 750.
        if (L > 0 && w > 0 && h > 0) fit = w / L > h / L ? QSizeF(L, L * h / w) : QSizeF(L * w / h, L);
        QSize target(int(std::lround(fit.width())), int(std::lround(fit.height())));
        if (isSideways(image.orientation)) target.transpose();
        // A very thin picture can round to a side of 0; it then keeps its full size.
        if (target.width() > 0 && target.height() > 0) {
            QImage resized = bitmap.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (!resized.isNull()) bitmap = resized;
        }
    }
    // Computed after the resize, because the shifts in the transform are in pixels of the bitmap
    // being drawn.
    const auto t = orientationTransform(image.orientation, displaySize(QSizeF(bitmap.size()), image.orientation), mirror);
    if (t.transform.isIdentity()) return OrientedImage{bitmap, std::nullopt, ImageOrientation::up};
    return OrientedImage{redrawn(bitmap, t.transform, t.swap), std::nullopt, ImageOrientation::up};
}

QImage withBorderAndShadow(const QImage& image, double s, double b) {
    if (image.isNull()) return image;
    const double w = image.width(), h = image.height();
    QImage canvas(int(w + s), int(h + s), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return image;
    canvas.fill(Qt::transparent);
    const QColor shadowColor(0, 0, 0, qRound(0.4 * 255));
    // The shadow: the picture's shape in the shadow colour, offset and blurred.
    QImage shadowLayer(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    shadowLayer.fill(Qt::transparent);
    {
        QPainter p(&shadowLayer);
        p.drawImage(QPointF(0.5 * s, 0.5 * s), image);
        // SourceIn keeps the fill only where the picture has alpha, so transparent parts cast no
        // shadow.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(shadowLayer.rect(), shadowColor);
    }
    // With s = 10, a picture 100 wide lies at 5 to 105 of a canvas 110 wide, and the radius of 5
    // spreads the shadow just to both edges.
    boxBlur(shadowLayer, int(std::lround(s / 2)));
    QPainter p(&canvas);
    p.drawImage(0, 0, shadowLayer);
    p.drawImage(QRectF(0, 0, w, h), image);
    if (b > 0) {
        p.setPen(QPen(shadowColor, b));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(0, 0, w, h));
    }
    p.end();
    return canvas;
}

QImage filledCircle(const QImage& icon, const QColor& color, const QSizeF& circle, std::optional<QSizeF> iconSize) {
    QSizeF size = iconSize.value_or(QSizeF(icon.size()));
    if (size.width() > circle.width() && size.height() > circle.height()) size = circle;
    // Rounds up so that a circle of fractional size still fits: 40.5 needs 41 pixels.
    const QSize canvasSize(int(std::ceil(circle.width())), int(std::ceil(circle.height())));
    if (!platform::isAcceptableImageSize(canvasSize.width(), canvasSize.height())) return icon;
    QImage out(canvasSize, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return icon;
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(QPointF(0, 0), circle));
    // An icon of 24 in a circle of 40 starts at (40 - 24) / 2 = 8.
    p.drawImage(QRectF(QPointF((circle.width() - size.width()) / 2, (circle.height() - size.height()) / 2), size), icon);
    p.end();
    return out;
}

QString interfaceOrientationDescription(int orientation) {
    switch (orientation) {
    case 1: return QStringLiteral("portrait");
    case 2: return QStringLiteral("portraitUpsideDown");
    case 3: return QStringLiteral("landscapeRight");
    case 4: return QStringLiteral("landscapeLeft");
    default: return QStringLiteral("unknown");
    }
}

QString exifOrientationDescription(int exif) {
    // Checked first, so the conversion below only ever sees valid EXIF numbers.
    if (exif < 1 || exif > 8) return QStringLiteral("unknown");
    return orientationDescription(imageOrientation(exif));
}

}  // namespace tolva
