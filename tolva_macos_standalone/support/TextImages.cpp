/*
 * Draws a line of text into a tight image, and searches for the font size at which wrapped text
 * fills a height. The image's bitmap is sized in device pixels, while the text is laid out in
 * logical ones. The search measures the wrapped text at one size after another and returns the
 * last size with the box around it; it draws nothing.
 */
#include "support/TextImages.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace tolva {

namespace {

QFont sizedFont(QFont font, double size) {
    // Pixel sizes are whole, so 12.7 is measured as 12; Qt refuses sizes of 0 or less.
    font.setPixelSize(std::max(1, static_cast<int>(size)));
    return font;
}

double measuredHeight(const QFont& font, const QString& text, double width) {
    const QRectF box(0, 0, std::max(width, 1.0), std::numeric_limits<int>::max() / 4.0);
    return QFontMetricsF(font).boundingRect(box, Qt::TextWordWrap, text).height();
}

}  // namespace

QImage imageFromText(const QString& text, const QColor& color, QFont::Weight weight, double alpha, double fontSize,
                     double scale) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(fontSize))));
    font.setWeight(weight);
    // Measuring pass in a box of 10 × font size: too wide a line is scaled down.
    const QFontMetricsF metrics(font);
    const double naturalWidth = metrics.horizontalAdvance(text);
    const double maxWidth = 10.0 * fontSize;
    const double shrink = naturalWidth > maxWidth ? std::max(0.01, maxWidth / naturalWidth) : 1.0;
    const QSizeF bounds(std::ceil(naturalWidth * shrink), std::ceil(metrics.height() * shrink));

    const double ratio = scale > 0 ? scale : (qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
    QImage image(std::max(1, static_cast<int>(std::ceil(bounds.width() * ratio))),
                 std::max(1, static_cast<int>(std::ceil(bounds.height() * ratio))), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(shrink, shrink);
    QColor pen = color;
    pen.setAlphaF(static_cast<float>(alpha));
    painter.setPen(pen);
    painter.setFont(font);
    // The painter is already scaled, so the box is divided by shrink to come out at bounds.
    painter.drawText(QRectF(0, 0, bounds.width() / shrink, bounds.height() / shrink),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    return image;
}

FittedTextLayout fitText(const QFont& font, const QString& text, double width, double height, double marginFraction) {
    const double W = std::floor(width), H = std::floor(height);
    const double m = marginFraction * W;
    const double T = W + m;
    const double hLow = H - 0.03 * H;
    const double wLow = W - 0.03 * W;
    double size = std::ceil(0.25 * W);
    const double maxSize = std::max({size, std::ceil(H), 8.0});
    std::set<double> tried;
    double h = 0;
    const auto shrink = [&] { size = std::max(8.0, size - 4); };
    for (;;) {
        h = measuredHeight(sizedFont(font, size), text, W);
        // Growing by 1 and shrinking by 4 can circle: 50 drops to 46, climbs through 47, 48 and
        // 49, and the return to 50 ends the search. So does a shrink that stays at 8.
        if (!tried.insert(size).second) break;
        // With a marginFraction of 0 this branch is taken each time and the height alone decides.
        if (std::abs(h - H) >= std::abs(m)) {
            if (h > H) shrink();
            else if (h >= hLow || size >= maxSize) break;
            else size += 1;
        } else {
            if (T > W) shrink();
            else if (T >= wLow || size >= maxSize) break;
            else size += 1;
        }
    }
    // Half the margin goes on each side: for a width of 200 and a fraction of 0.1 the box is 220
    // wide and the text starts at 10.
    return {T, h, W, h, m * 0.5, 0, size};
}

}  // namespace tolva
